/*
 * sdbm_fuzz.cpp --
 *
 *	Fuzz target of the storage engine.  An input is a directory image, a
 *	page image and a script of operations:
 *
 *	    flags:1  dirLength:2  dir  pageLength:2  pages  operations...
 *
 *	(lengths little-endian, cut to what the input holds).  The images are
 *	written to a scratch database, which is opened and worked on with
 *	fetch, store, delete and iteration, then iterated completely, closed,
 *	reopened read-only and iterated again.  Every datum the engine hands
 *	out must lie inside its page buffer.  When both images are empty the
 *	database starts new and every result is checked against a map.
 *
 *	The same function replays kept inputs in the unit tests.
 */

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sdbm.h"

namespace {

/* Page files are sparse: page numbers come from hash bits, and hostile
 * directories can make stores write far out.  Iteration skips holes where
 * the file system can tell; to stay fast where it cannot, iterations are
 * only run on files up to this size. */
constexpr off_t MAX_ITERATED_FILE = off_t{256} << 20;
constexpr int MAX_OPERATIONS = 512;

/* Reads an input front to back; past its end every byte is zero. */
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool AtEnd() const { return position_ >= size_; }
    uint8_t Byte() { return AtEnd() ? 0 : data_[position_++]; }
    size_t Length16()
    {
        size_t low = Byte();
        return low | static_cast<size_t>(Byte()) << 8;
    }
    std::string Bytes(size_t count)
    {
        count = std::min(count, size_ - std::min(position_, size_));
        std::string bytes(reinterpret_cast<const char *>(data_) + position_, count);
        position_ += count;
        return bytes;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

void Require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "sdbm fuzz: violated: %s\n", what);
        std::abort();
    }
}

/* The scratch directory, made on first use and removed at exit.  Its name
 * is never freed, so that the exit handler can still use it. */
const std::string &ScratchDir()
{
    static const std::string *dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sdbm-fuzz-XXXXXX";
        Require(mkdtemp(pattern.data()) != nullptr, "scratch directory created");
        std::atexit([] {
            unlink((ScratchDir() + "/db.dir").c_str());
            unlink((ScratchDir() + "/db.pag").c_str());
            rmdir(ScratchDir().c_str());
        });
        return new std::string(pattern);
    }();
    return *dir;
}

void WriteImage(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Require(fd >= 0, "image file opened");
    Require(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "image written");
    close(fd);
}

Datum D(const std::string &s)
{
    return {s.data(), static_cast<int>(s.size())};
}

/* A datum from the engine points into the page buffer or the iteration's
 * copy of its page (or is empty); its bytes are read so that the sanitizer
 * sees any wild pointer. */
std::string Copy(const Database *db, Datum datum)
{
    if (datum.bytes == nullptr) {
        Require(datum.size == 0, "empty datum has size 0");
        return std::string();
    }
    auto inside = [&](const char *buffer) {
        return datum.bytes >= buffer && datum.bytes + datum.size <= buffer + PAGE_SIZE;
    };
    Require(datum.size >= 0 && (inside(db->pageBuffer) || inside(db->iterationBuffer)),
            "datum inside the page buffer or the iteration's copy of its page");
    return std::string(datum.bytes, static_cast<size_t>(datum.size));
}

bool SmallEnoughToIterate(const Database *db)
{
    struct stat st;
    return fstat(db->pageFile, &st) == 0 && st.st_size <= MAX_ITERATED_FILE;
}

/* The keys of a whole iteration; false when the file is too large. */
bool IterateAll(Database *db, std::vector<std::string> &keys)
{
    if (!SmallEnoughToIterate(db)) {
        return false;
    }
    for (Datum key = DatabaseFirstKey(db); key.bytes != nullptr; key = DatabaseNextKey(db)) {
        keys.push_back(Copy(db, key));
    }
    return true;
}

using Model = std::map<std::string, std::string>;

/* Stored values are a pattern, so inputs need not carry them. */
std::string ValueOf(size_t size, uint8_t seed)
{
    std::string value(size, '\0');
    for (size_t i = 0; i < size; i++) {
        value[i] = static_cast<char>(seed + i * 31);
    }
    return value;
}

void CheckFetch(Database *db, const std::string &key, const Model *model)
{
    Datum value = DatabaseFetch(db, D(key));
    std::string bytes = Copy(db, value);
    if (model != nullptr && !key.empty()) {
        auto it = model->find(key);
        Require((value.bytes != nullptr) == (it != model->end()), "fetch finds exactly the stored keys");
        Require(it == model->end() || bytes == it->second, "fetch returns the stored value");
    }
}

void Store(Database *db, Input &in, const std::string &key, int mode, bool readOnly, Model *model)
{
    size_t size = in.Length16() % 1100;
    std::string value = ValueOf(size, in.Byte());
    int result = DatabaseStore(db, D(key), D(value), mode);
    bool valid = !key.empty() && key.size() + value.size() <= MAX_PAIR_SIZE;
    if (!valid || readOnly) {
        Require(result == -1, "bad or refused stores fail");
    }
    if (model == nullptr || !valid || readOnly) {
        return;
    }
    bool present = model->count(key) > 0;
    if (result == 1) {
        Require(mode != STORE_REPLACE && present, "only inserts of present keys give 1");
    } else if (result == 0) {
        Require(mode == STORE_REPLACE || !present, "inserts of present keys do not store");
        (*model)[key] = value;
    }
    /* -1: splits could not make room; nothing may have changed. */
    CheckFetch(db, key, model);
}

void Delete(Database *db, const std::string &key, bool readOnly, Model *model)
{
    int result = DatabaseDelete(db, D(key));
    if (key.empty() || readOnly) {
        Require(result == -1, "bad or refused deletes fail");
    } else if (model != nullptr) {
        Require(result == (model->erase(key) ? 0 : -1), "delete finds exactly the stored keys");
    }
}

void RunOperations(Database *db, Input &in, bool readOnly, Model *model)
{
    for (int count = 0; count < MAX_OPERATIONS && !in.AtEnd(); count++) {
        uint8_t operation = in.Byte();
        std::string key = in.Bytes(in.Byte() % 24);
        switch (operation % 6) {
        case 0:
            CheckFetch(db, key, model);
            break;
        case 1:
            Store(db, in, key, STORE_INSERT, readOnly, model);
            break;
        case 2:
            Store(db, in, key, STORE_REPLACE, readOnly, model);
            break;
        case 3:
            Delete(db, key, readOnly, model);
            break;
        case 4:
            if (SmallEnoughToIterate(db)) {
                Copy(db, DatabaseFirstKey(db));
            }
            break;
        default:
            if (SmallEnoughToIterate(db)) {
                Copy(db, DatabaseNextKey(db));
            }
            break;
        }
    }
}

/* Every key an iteration yields can be fetched; with a model, the keys are
 * exactly the stored ones, each once. */
void CheckIteration(Database *db, const Model *model)
{
    std::vector<std::string> keys;
    bool complete = IterateAll(db, keys);
    for (const auto &key : keys) {
        CheckFetch(db, key, model);
    }
    if (model != nullptr && complete) {
        Require(keys.size() == model->size()
                    && std::set<std::string>(keys.begin(), keys.end()).size() == keys.size(),
                "iteration yields every stored key once");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    bool readOnly = in.Byte() & 1;
    std::string dirImage = in.Bytes(in.Length16());
    std::string pageImage = in.Bytes(in.Length16());

    const std::string base = ScratchDir() + "/db";
    WriteImage(base + ".dir", dirImage);
    WriteImage(base + ".pag", pageImage);

    Model model;
    Model *checked = dirImage.empty() && pageImage.empty() && !readOnly ? &model : nullptr;

    Database *db = DatabaseOpen(base.c_str(), readOnly ? O_RDONLY : O_RDWR, 0644);
    Require(db != nullptr, "scratch database opens");
    RunOperations(db, in, readOnly, checked);
    CheckIteration(db, checked);
    DatabaseClose(db);

    db = DatabaseOpen(base.c_str(), O_RDONLY, 0);
    Require(db != nullptr, "scratch database reopens");
    CheckIteration(db, checked);
    DatabaseClose(db);
    return 0;
}
