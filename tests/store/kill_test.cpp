/*
 * kill_test.cpp --
 *
 *	Writers killed at every write call: a child process stores, replaces
 *	and deletes pairs and is killed (SIGKILL) just before its n-th write,
 *	for every n the work makes.  Afterwards the files must agree with
 *	what the child acknowledged, for a handle opened afterwards and for
 *	one that was open, with its directory cached, all along: no
 *	acknowledged pair lost, no key listed twice or listed but absent, and
 *	stores after the kill seen by every handle.
 *
 *	The kill point is found by the pwrite of kill_writes.cpp, which stands in
 *	front of the C library's and counts the calls.
 */

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "test_support.h"
#include "kill_writes.h"

using namespace sdbmtest;

namespace {

/* One change of the work: a store (value set) or a delete. */
struct Change {
    std::string key;
    std::optional<std::string> value;
};

/* What the files may hold for a key: the last acknowledged value (none:
 * absent) and, for the change in flight when the writer died, its value. */
struct Expected {
    std::map<std::string, std::optional<std::string>> acknowledged;
    std::optional<Change> inFlight;
};

int Apply(Database *db, const Change &change)
{
    return change.value ? DatabaseStore(db, D(change.key), D(*change.value), STORE_REPLACE)
                        : DatabaseDelete(db, D(change.key));
}

std::vector<std::string> Iterated(Database *db)
{
    std::vector<std::string> keys;
    for (Datum key = DatabaseFirstKey(db); key.bytes != nullptr && keys.size() < 100000;
         key = DatabaseNextKey(db)) {
        keys.push_back(S(key));
    }
    return keys;
}

bool CollectKey(Datum key, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(S(key));
    return true;
}

std::vector<std::string> Listed(Database *db)
{
    std::vector<std::string> keys;
    DatabaseForEachKey(db, CollectKey, &keys);
    return keys;
}

class KillTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string templateBase = dir / "template";
    std::string base = dir / "db";

    void CopyTemplate()
    {
        for (const char *suffix : {".dir", ".pag"}) {
            std::filesystem::copy_file(templateBase + suffix, base + suffix,
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    /* The write calls that `work` makes on the template's files. */
    long CountWrites(const std::vector<Change> &work)
    {
        CopyTemplate();
        DatabasePtr db = Open(base);
        writesCounted = 0;
        writesBeforeKill = -1;
        for (const Change &change : work) {
            Apply(db.get(), change);
        }
        writesBeforeKill = 0;
        return writesCounted;
    }

    /*
     * Runs `work` in a child killed before its write call `n`; answers
     * what the child acknowledged through a pipe.
     */
    Expected RunKilled(const std::vector<Change> &work, long n, Expected before)
    {
        int acks[2];
        EXPECT_EQ(pipe(acks), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(acks[0]);
            Database *db = DatabaseOpen(base.c_str(), O_RDWR, 0644);
            writesBeforeKill = n;
            for (size_t i = 0; db != nullptr && i < work.size(); i++) {
                char ok = Apply(db, work[i]) == 0 ? 1 : 0;
                ssize_t ignored = write(acks[1], &ok, 1);
                (void) ignored;
            }
            _exit(0);
        }
        close(acks[1]);
        size_t done = 0;
        char ok;
        while (read(acks[0], &ok, 1) == 1) {
            EXPECT_EQ(ok, 1) << "change " << done << " failed";
            before.acknowledged[work[done].key] = work[done].value;
            done++;
        }
        close(acks[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (done < work.size()) {
            EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early without being killed";
            before.inFlight = work[done];
        }
        return before;
    }

    /* The faults a handle shows: each a line of text. */
    static std::vector<std::string> Faults(Database *db, const Expected &expected, const char *who)
    {
        std::vector<std::string> faults;
        auto fault = [&](const std::string &text) { faults.push_back(std::string(who) + ": " + text); };
        for (const auto &[key, value] : expected.acknowledged) {
            std::string got = Fetch(db, key);
            bool inFlight = expected.inFlight && expected.inFlight->key == key;
            std::string flying = inFlight && expected.inFlight->value ? *expected.inFlight->value : "<absent>";
            if (got != value.value_or("<absent>") && !(inFlight && got == flying)) {
                fault("reads " + key + " as " + got.substr(0, 12));
            }
        }
        for (const auto &keys : {Listed(db), Iterated(db)}) {
            std::set<std::string> seen;
            for (const std::string &key : keys) {
                if (!seen.insert(key).second) {
                    fault("lists " + key + " twice");
                }
                if (Fetch(db, key) == "<absent>") {
                    fault("lists " + key + " but does not find it");
                }
            }
            for (const auto &[key, value] : expected.acknowledged) {
                bool inFlight = expected.inFlight && expected.inFlight->key == key;
                if (value && !inFlight && !seen.count(key)) {
                    fault("does not list " + key);
                }
            }
        }
        return faults;
    }

    /*
     * For every write call of `work` done on the template: the writer is
     * killed there; a handle kept open since before the work and a new one
     * then agree with what was acknowledged, also after each of them
     * stored every key anew.
     */
    void KillAtEveryWrite(const std::vector<Change> &work, const Expected &filled)
    {
        long writes = CountWrites(work);
        ASSERT_GT(writes, 0);
        for (long n = 1; n <= writes; n++) {
            CopyTemplate();
            DatabasePtr kept = Open(base);
            for (const auto &entry : filled.acknowledged) {
                Fetch(kept.get(), entry.first);   /* its directory is cached now */
            }
            Expected expected = RunKilled(work, n, filled);
            DatabasePtr fresh = Open(base);
            std::vector<std::string> faults = Faults(kept.get(), expected, "kept handle");
            for (const std::string &fault : Faults(fresh.get(), expected, "new handle")) {
                faults.push_back(fault);
            }
            /* Stores after the kill, alternately through either handle,
             * are seen by both. */
            expected.inFlight.reset();
            int i = 0;
            for (auto &[key, value] : expected.acknowledged) {
                Database *writer = i++ % 2 ? kept.get() : fresh.get();
                value = "after " + key;
                if (DatabaseStore(writer, D(key), D(*value), STORE_REPLACE) != 0) {
                    faults.push_back("cannot store " + key + " after the kill");
                }
            }
            for (const std::string &fault : Faults(kept.get(), expected, "kept handle, afterwards")) {
                faults.push_back(fault);
            }
            for (const std::string &fault : Faults(fresh.get(), expected, "new handle, afterwards")) {
                faults.push_back(fault);
            }
            ASSERT_TRUE(faults.empty()) << "killed before write " << n << " of " << writes << ": "
                                        << faults.front() << " (" << faults.size() << " faults)";
        }
    }

    /* Stores the changes on the template and answers what it holds. */
    Expected Fill(const std::vector<Change> &changes)
    {
        std::filesystem::remove(templateBase + ".dir");
        std::filesystem::remove(templateBase + ".pag");
        DatabasePtr db = Open(templateBase);
        Expected filled;
        for (const Change &change : changes) {
            EXPECT_EQ(Apply(db.get(), change), 0);
            filled.acknowledged[change.key] = change.value;
        }
        return filled;
    }
};

std::string Key(int i)
{
    return "k" + std::to_string(i);
}

/* Six pairs of 300 bytes: the first splits of a new database. */
TEST_F(KillTest, FirstSplitsOfANewDatabase)
{
    Expected filled = Fill({});
    std::vector<Change> work;
    for (int i = 0; i < 6; i++) {
        work.push_back({Key(i), std::string(300, 'a' + i)});
    }
    work.push_back({Key(0), std::nullopt});
    KillAtEveryWrite(work, filled);
}

/* Stores, replacements and deletes over a database of many pages, some
 * of them splitting several times in one store (pairs of 900 bytes). */
TEST_F(KillTest, SplitsOfAGrownDatabase)
{
    std::vector<Change> fill;
    for (int i = 0; i < 150; i++) {
        fill.push_back({Key(i), std::string(40 + i % 50, 'f')});
    }
    Expected filled = Fill(fill);
    std::vector<Change> work;
    for (int i = 150; i < 190; i++) {
        work.push_back({Key(i), std::string(60, 'n')});
        work.push_back({Key(i - 150), std::string(i % 3 ? 70 : 900, 'r')});
        if (i % 4 == 0) {
            work.push_back({Key(i - 100), std::nullopt});
        }
    }
    KillAtEveryWrite(work, filled);
}

/* A handle whose directory misses a split finds the pairs where they went,
 * also when the splitting writer died before it rewrote the old page, and
 * its store of a moved key is the one that every handle reads. */
TEST_F(KillTest, AHandleWithAnOlderDirectoryNeitherReadsNorStoresStalePairs)
{
    Expected filled = Fill({});
    std::vector<Change> work;
    for (int i = 0; i < 6; i++) {
        work.push_back({Key(i), std::string(300, 'a' + i)});
    }
    long writes = CountWrites(work);
    for (long n = 1; n <= writes; n++) {
        CopyTemplate();
        DatabasePtr kept = Open(base);
        Fetch(kept.get(), "k0");
        Expected expected = RunKilled(work, n, filled);
        for (const auto &[key, value] : expected.acknowledged) {
            DatabasePtr other = Open(base);
            ASSERT_EQ(DatabaseStore(other.get(), D(key), D("NEW"), STORE_REPLACE), 0);
            ASSERT_EQ(Fetch(kept.get(), key), "NEW") << key << ", killed before write " << n;
            ASSERT_EQ(DatabaseStore(kept.get(), D(key), D("FROM-KEPT"), STORE_REPLACE), 0);
            ASSERT_EQ(Fetch(other.get(), key), "FROM-KEPT") << key << ", killed before write " << n;
        }
    }
}

}  // namespace
