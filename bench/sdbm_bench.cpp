/*
 * sdbm_bench.cpp --
 *
 *	Speed of the storage engine: store, fetch, replace, iterate and delete
 *	over many pairs of realistic sizes (keys of 8 to 40 bytes, values of
 *	10 to 200), in nanoseconds per operation, with the read and write
 *	system calls per operation taken from /proc/self/io.
 *
 *	    sdbm_bench [pairs]        (default 100000; files under $TMPDIR)
 */

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "sdbm.h"

namespace {

// Totals as the kernel counts them since the process started, so a single value says little;
// Measure works with the difference of two.
struct IoCounts {
    long long reads = 0;
    long long writes = 0;
};

/* Read and write system calls of this process so far (pread and pwrite
 * included); (0, 0) where the kernel does not keep the counts. */
IoCounts SystemCalls()
{
    IoCounts counts;
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value;
    // Each line of the file is a name ending in a colon and a number. If the file cannot be opened
    // the loop does not run and both counts stay 0.
    while (io >> name >> value) {
        if (name == "syscr:") {
            counts.reads = value;
        } else if (name == "syscw:") {
            counts.writes = value;
        }
    }
    return counts;
}

/* Times one phase of `operations` operations and prints its line.  The
 * calls made by reading /proc/self/io itself are measured and taken off. */
template <typename Body>
void Measure(const char *name, size_t operations, Body body)
{
    // The difference between two probes made back to back is what one probe costs in reads. The
    // same cost falls between before and after, hence the subtraction below. Probing writes
    // nothing, so the write count needs no such correction.
    IoCounts probe1 = SystemCalls(), probe2 = SystemCalls();
    long long probeReads = probe2.reads - probe1.reads;

    // The counts are taken outside the two clock readings, so that the time spent reading
    // /proc/self/io is not charged to the phase.
    IoCounts before = SystemCalls();
    auto start = std::chrono::steady_clock::now();
    body();
    auto end = std::chrono::steady_clock::now();
    IoCounts after = SystemCalls();

    double ns = std::chrono::duration<double, std::nano>(end - start).count();
    double ops = static_cast<double>(operations);
    // Printed after the last count is taken, so the output's own write is not part of this phase.
    // The divisions need operations above 0; main refuses a pair count of 0.
    std::printf("%-10s %10.0f %11.3f %11.3f\n", name, ns / ops,
                static_cast<double>(after.reads - before.reads - probeReads) / ops,
                static_cast<double>(after.writes - before.writes) / ops);
}

// Both bounds are inclusive and maximum must not be below minimum. For 8 and 40 the remainder is
// taken by 33, giving 0 to 32, and so lengths of 8 to 40.
std::string RandomText(std::mt19937 &random, size_t minimum, size_t maximum)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/.-";
    std::string text(minimum + random() % (maximum - minimum + 1), '\0');
    for (char &c : text) {
        // The array holds 67 characters and the terminating NUL, so the - 1 keeps the index within
        // 0 to 66 and the NUL out of the text.
        c = letters[random() % (sizeof letters - 1)];
    }
    return text;
}

// The result points into s and copies nothing, so s must outlive it and stay unchanged. The size
// leaves out the terminating NUL.
Datum D(const std::string &s)
{
    return {s.data(), static_cast<int>(s.size())};
}

// Does not return, so the code after a check may rely on the check having passed.
void Fail(const char *what)
{
    std::fprintf(stderr, "sdbm_bench: %s failed\n", what);
    std::exit(1);
}

}  // namespace

// The phases build on one another: fetch, replace and iterate need all pairs stored, and delete
// comes last because it empties the database.
int main(int argc, char **argv)
{
    // Text that is not a number converts to 0, which the setup check below rejects.
    const size_t pairs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/sdbm-bench-XXXXXX";
    // mkdtemp replaces the Xs in dir itself, so base can only be built from dir after this call.
    if (pairs == 0 || mkdtemp(dir.data()) == nullptr) {
        Fail("setup");
    }
    const std::string base = dir + "/db";

    // The fixed seed gives the same keys and values for the same pair count, which keeps runs
    // comparable.
    std::mt19937 random(42);
    std::vector<std::string> keys, values, newValues;
    std::unordered_set<std::string> unique;
    while (keys.size() < pairs) {
        std::string key = RandomText(random, 8, 40);
        // Keys must be distinct: the store phase inserts each one as new, and the iterate phase
        // expects to see exactly pairs of them. The three vectors grow together, so an index means
        // the same pair in each.
        if (unique.insert(key).second) {
            keys.push_back(key);
            values.push_back(RandomText(random, 10, 200));
            newValues.push_back(RandomText(random, 10, 200));
        }
    }
    std::vector<size_t> order(pairs);
    for (size_t i = 0; i < pairs; i++) {
        order[i] = i;
    }

    Database *db = DatabaseOpen(base.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (db == nullptr) {
        Fail("open");
    }
    std::printf("%zu pairs, keys 8-40 bytes, values 10-200 bytes, files in %s\n", pairs, dir.c_str());
    std::printf("%-10s %10s %11s %11s\n", "operation", "ns/op", "reads/op", "writes/op");

    Measure("store", pairs, [&] {
        for (size_t i = 0; i < pairs; i++) {
            if (DatabaseStore(db, D(keys[i]), D(values[i]), STORE_INSERT) != 0) {
                Fail("store");
            }
        }
    });
    // Shuffled outside Measure, so the cost is not timed. Pairs are stored in index order but
    // fetched, replaced and deleted in a random one.
    std::shuffle(order.begin(), order.end(), random);
    Measure("fetch", pairs, [&] {
        for (size_t i : order) {
            Datum value = DatabaseFetch(db, D(keys[i]));
            if (value.bytes == nullptr || static_cast<size_t>(value.size) != values[i].size()) {
                Fail("fetch");
            }
        }
    });
    std::shuffle(order.begin(), order.end(), random);
    Measure("replace", pairs, [&] {
        for (size_t i : order) {
            if (DatabaseStore(db, D(keys[i]), D(newValues[i]), STORE_REPLACE) != 0) {
                Fail("replace");
            }
        }
    });
    size_t seen = 0;
    Measure("iterate", pairs, [&] {
        for (Datum key = DatabaseFirstKey(db); key.bytes != nullptr; key = DatabaseNextKey(db)) {
            seen++;
        }
    });
    // A key skipped or returned twice by the iteration shows up here as a wrong total.
    if (seen != pairs) {
        Fail("iterate");
    }
    /* The files at their fullest, before the deletes. */
    struct stat pag, dirFile;
    fstat(db->pageFile, &pag);
    fstat(db->dirFile, &dirFile);
    // st_blocks counts units of 512 bytes, so half of it is KiB. A file with holes can have less
    // allocated than its size says.
    std::printf("page file %lld KiB (%lld KiB allocated), directory %lld KiB\n",
                static_cast<long long>(pag.st_size) / 1024, static_cast<long long>(pag.st_blocks) / 2,
                static_cast<long long>(dirFile.st_size) / 1024);
    std::shuffle(order.begin(), order.end(), random);
    Measure("delete", pairs, [&] {
        for (size_t i : order) {
            if (DatabaseDelete(db, D(keys[i])) != 0) {
                Fail("delete");
            }
        }
    });

    DatabaseClose(db);
    // Both files have to go first, since rmdir removes only an empty directory.
    unlink((base + ".dir").c_str());
    unlink((base + ".pag").c_str());
    rmdir(dir.c_str());
    return 0;
}
