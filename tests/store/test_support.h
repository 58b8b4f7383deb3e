/*
 * test_support.h --
 *
 *	Helpers shared by the storage engine tests: a scratch directory that
 *	removes itself, whole-file reads and writes, a reader of the data pages
 *	of a sparse page file, an owning database handle, conversions between
 *	strings and datums, a capture of standard error, and an independent
 *	walk of the directory trie.
 */

#ifndef EKVAR_TESTS_STORE_TEST_SUPPORT_H
#define EKVAR_TESTS_STORE_TEST_SUPPORT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <gtest/gtest.h>

#include "sdbm.h"

namespace sdbmtest {

/* A fresh directory under $TMPDIR (or /tmp), removed with its contents. */
class TempDir {
public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/sdbm-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a scratch directory";
        }
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/*
 * The pages of a page file that hold data, by page number.  Page numbers
 * come from hash bits, so page files are mostly holes; these read as empty
 * pages and are skipped here.
 */
inline std::map<uint64_t, std::string> DataPages(const std::string &path)
{
    std::map<uint64_t, std::string> pages;
    int fd = open(path.c_str(), O_RDONLY);
    off_t end = lseek(fd, 0, SEEK_END);
    for (off_t at = lseek(fd, 0, SEEK_DATA); at >= 0 && at < end; at = lseek(fd, at, SEEK_DATA)) {
        off_t holeAt = lseek(fd, at, SEEK_HOLE);
        for (off_t page = at / PAGE_SIZE; page * PAGE_SIZE < holeAt; page++) {
            std::string bytes(PAGE_SIZE, '\0');
            if (pread(fd, bytes.data(), PAGE_SIZE, page * PAGE_SIZE) <= 0) {
                break;
            }
            pages[static_cast<uint64_t>(page)] = bytes;
        }
        at = holeAt;
    }
    close(fd);
    return pages;
}

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string &path)
{
    return std::filesystem::exists(path);
}

struct DatabaseCloser {
    void operator()(Database *db) const { DatabaseClose(db); }
};
using DatabasePtr = std::unique_ptr<Database, DatabaseCloser>;

inline DatabasePtr Open(const std::string &base, int flags = O_RDWR | O_CREAT)
{
    return DatabasePtr(DatabaseOpen(base.c_str(), flags, 0644));
}

inline Datum D(const std::string &s)
{
    return {s.data(), static_cast<int>(s.size())};
}

inline std::string S(Datum d)
{
    return d.bytes ? std::string(d.bytes, static_cast<size_t>(d.size)) : std::string();
}

/* The value of a key as a string; an absent key gives "<absent>". */
inline std::string Fetch(Database *db, const std::string &key)
{
    Datum value = DatabaseFetch(db, D(key));
    return value.bytes ? S(value) : "<absent>";
}

/* Collects the bytes written to file descriptor 2 while it lives. */
class StderrCapture {
public:
    StderrCapture()
    {
        char name[] = "/tmp/sdbm-stderr-XXXXXX";
        file_ = mkstemp(name);
        unlink(name);
        saved_ = dup(2);
        dup2(file_, 2);
    }
    ~StderrCapture() { Restore(); }

    std::string Text()
    {
        Restore();
        std::string text;
        char buffer[256];
        ssize_t n;
        lseek(file_, 0, SEEK_SET);
        while ((n = read(file_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    void Restore()
    {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int file_ = -1;
    int saved_ = -1;
};

/*
 * Page number and depth of a hash in a directory image, found by walking
 * the bitmap independently of the engine.
 */
struct Location {
    uint32_t page;
    int depth;
};

inline Location LocateInDirectory(const std::string &dir, uint32_t hash)
{
    uint64_t node = 0;
    int depth = 0;
    while (depth < MAX_DEPTH && node / 8 < dir.size()
           && (static_cast<unsigned char>(dir[node / 8]) >> (node % 8) & 1)) {
        node = 2 * node + ((hash >> depth) & 1 ? 2 : 1);
        depth++;
    }
    uint32_t mask = static_cast<uint32_t>((UINT64_C(1) << depth) - 1);
    return {hash & mask, depth};
}

inline uint32_t Hash(const std::string &key)
{
    return HashKey(key.data(), static_cast<int>(key.size()));
}

/* Two different keys whose hashes agree in their low `bits` bits, found
 * among counted keys (the birthday bound makes that quick for 31 bits). */
inline std::pair<std::string, std::string> KeysAgreeingInLowBits(int bits)
{
    uint32_t mask = static_cast<uint32_t>((UINT64_C(1) << bits) - 1);
    std::unordered_map<uint32_t, std::string> seen;
    for (uint64_t i = 0;; i++) {
        std::string key = "c" + std::to_string(i * 2654435761u);
        auto [at, inserted] = seen.emplace(Hash(key) & mask, key);
        if (!inserted && at->second != key) {
            return {at->second, key};
        }
    }
}

/* Little-endian 16-bit entry i of a page image. */
inline int EntryOf(const std::string &page, size_t i)
{
    return static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<unsigned char>(page[2 * i]) | static_cast<unsigned char>(page[2 * i + 1]) << 8));
}

}  // namespace sdbmtest

#endif /* EKVAR_TESTS_STORE_TEST_SUPPORT_H */
