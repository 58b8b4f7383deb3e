/*
 * coordination_test.cpp --
 *
 *	Tests of handles that share files: two handles of one process storing
 *	in turn, processes storing at once, a handle that keeps its directory
 *	cache while nobody writes, the lock that one operation holds,
 *	iterations whose database changes between the steps, exclusive
 *	handles and batches, and directory bits that a killed split left
 *	below a node it never marked.
 */

#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "test_support.h"

using namespace sdbmtest;

namespace {

class CoordinationTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir / "db";
};

/* A change of the cached directory blocks made by a test, as if they
 * had been read at another time, must also reach the handle's memo of
 * the walks through them. */
void ForgetWalks(Database *db)
{
    std::memset(db->walkMemo, 0, sizeof db->walkMemo);
}

std::string Key(const std::string &prefix, int i)
{
    return prefix + std::to_string(i);
}

/* Each handle splits pages the other still believes whole; without the
 * check of the directory at each operation, pairs land on pages where no
 * lookup finds them. */
TEST_F(CoordinationTest, TwoHandlesStoringInTurnLoseNoPair)
{
    DatabasePtr a = Open(base), b = Open(base);
    const int count = 20000;
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(DatabaseStore(a.get(), D(Key("a", i)), D(Key("value a", i)), STORE_REPLACE), 0);
        ASSERT_EQ(DatabaseStore(b.get(), D(Key("b", i)), D(Key("value b", i)), STORE_REPLACE), 0);
    }
    DatabasePtr fresh = Open(base);
    for (Database *reader : {a.get(), b.get(), fresh.get()}) {
        int missing = 0;
        for (int i = 0; i < count; i++) {
            missing += Fetch(reader, Key("a", i)) != Key("value a", i);
            missing += Fetch(reader, Key("b", i)) != Key("value b", i);
        }
        EXPECT_EQ(missing, 0);
    }
}

TEST_F(CoordinationTest, ProcessesStoringAtOnceLoseNoPair)
{
    const int writers = 3, count = 5000;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; w++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Database *db = DatabaseOpen(base.c_str(), O_RDWR | O_CREAT, 0644);
            int failures = db == nullptr;
            for (int i = 0; db != nullptr && i < count; i++) {
                std::string key = Key("w" + std::to_string(w) + "-", i);
                failures += DatabaseStore(db, D(key), D(key + " value"), STORE_REPLACE) != 0;
            }
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    DatabasePtr db = Open(base, O_RDONLY);
    int missing = 0;
    for (int w = 0; w < writers; w++) {
        for (int i = 0; i < count; i++) {
            std::string key = Key("w" + std::to_string(w) + "-", i);
            missing += Fetch(db.get(), key) != key + " value";
        }
    }
    EXPECT_EQ(missing, 0);
}

/* While an operation runs, another open file of the directory cannot take
 * the exclusive lock; between operations it can. */
TEST_F(CoordinationTest, TheLockIsHeldOnlyDuringAnOperation)
{
    DatabasePtr db = Open(base);
    ASSERT_EQ(DatabaseStore(db.get(), D("key"), D("value"), STORE_INSERT), 0);
    int other = open((base + ".dir").c_str(), O_RDONLY);
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "no lock left behind";
    flock(other, LOCK_UN);

    ASSERT_EQ(flock(other, LOCK_SH), 0);
    EXPECT_EQ(Fetch(db.get(), "key"), "value") << "readers share the lock";
    pid_t pid = fork();
    if (pid == 0) {
        /* A store must wait for the reader's lock to go.  The child shares
         * the parent's open file `other`, and with it the lock. */
        DatabasePtr child = Open(base);
        _exit(DatabaseStore(child.get(), D("late"), D("1"), STORE_INSERT) == 0 ? 0 : 1);
    }
    usleep(200 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the writer waits for the lock";
    flock(other, LOCK_UN);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Fetch(db.get(), "late"), "1");
    close(other);
}

/* A cached directory block is used as long as the walk ends at a node that
 * is still unsplit in the file; a walk that ends at a node split in the
 * file meanwhile reads the directory again. */
TEST_F(CoordinationTest, AWalkEndingAtANodeSplitMeanwhileReadsTheDirectoryAgain)
{
    DatabasePtr db = Open(base);
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(40, 'v')), STORE_INSERT), 0);
    }
    /* A key off page 0, which a directory without its root bit misses. */
    std::string key;
    for (int i = 0; key.empty(); i++) {
        if (Hash(Key("k", i)) & 1) {
            key = Key("k", i);
        }
    }
    ASSERT_EQ(Fetch(db.get(), key), std::string(40, 'v'));
    ASSERT_FALSE(db->dirBlocks.empty());
    /* The cached block loses the root bit, as if it had been read before
     * the first split: the walk ends at the root, which the file shows
     * split, so the block is read again. */
    db->dirBlocks[0][0] = 0;
    ForgetWalks(db.get());
    EXPECT_EQ(Fetch(db.get(), key), std::string(40, 'v'));
    EXPECT_EQ(db->dirBlocks[0][0] & 1, 1);
    /* A bit set in the cache only, off the walk's end, is believed: the
     * cache is not read again for every lookup. */
    unsigned char *cached = db->dirBlocks[0].get();
    int64_t node = db->currentBit;
    cached[node / 8] |= static_cast<unsigned char>(1 << (node % 8));
    ForgetWalks(db.get());
    Fetch(db.get(), key);
    EXPECT_NE(db->currentBit, node);
}

/* The key looked up proves its page whole only when its own hash has the
 * next bit set: a key that a split left on the lower page proves nothing,
 * and finding it there must not hide the split from the walk. */
TEST_F(CoordinationTest, AKeyThatASplitLeftOnItsPageDoesNotHideTheSplit)
{
    DatabasePtr db = Open(base);
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(40, 'v')), STORE_INSERT), 0);
    }
    std::string key;
    for (int i = 0; key.empty() && i < 200; i++) {
        if (Fetch(db.get(), Key("k", i)) == std::string(40, 'v') && db->cachedPage == 0) {
            key = Key("k", i);
        }
    }
    ASSERT_FALSE(key.empty()) << "page 0 holds a key";
    ASSERT_EQ(Hash(key) & 1, 0u);
    /* Without the root bit the walk ends at the root, whose page 0 holds
     * the key; neither it nor any other key there has hash bit 0 set. */
    db->dirBlocks[0][0] = 0;
    ForgetWalks(db.get());
    EXPECT_EQ(Fetch(db.get(), key), std::string(40, 'v'));
    EXPECT_EQ(db->dirBlocks[0][0] & 1, 1) << "the directory was read again";
    EXPECT_NE(db->currentBit, 0);
}

/* A handle whose cached block misses a split of another handle does not
 * write the block back without it when it splits a page of its own. */
TEST_F(CoordinationTest, ASplitKeepsTheBitsAnotherHandleSetMeanwhile)
{
    DatabasePtr a = Open(base), b = Open(base);
    for (int i = 0; i < 3000; i++) {
        Database *writer = i % 100 < 50 ? a.get() : b.get();
        ASSERT_EQ(DatabaseStore(writer, D(Key("k", i)), D(std::string(30, 'v')), STORE_INSERT), 0);
    }
    std::string directory = ReadFile(base + ".dir");
    DatabasePtr check = Open(base);
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(Fetch(check.get(), Key("k", i)), std::string(30, 'v')) << Key("k", i);
    }
    /* Every page that holds pairs is reached by the directory. */
    for (const auto &[number, page] : DataPages(base + ".pag")) {
        for (int k = 1; PageNthKey(page.data(), k).bytes != nullptr; k++) {
            EXPECT_EQ(LocateInDirectory(directory, Hash(S(PageNthKey(page.data(), k)))).page, number);
        }
    }
}

/* Deleting the key just returned, and keys still ahead, and adding keys
 * through another handle between the steps: every key that stays until it
 * is returned is returned, and no key is returned after its deletion. */
/* The page where `other` finds (or has just stored) a key. */
int64_t PageOf(Database *other, const std::string &key)
{
    EXPECT_NE(DatabaseFetch(other, D(key)).bytes, nullptr) << key;
    return other->cachedPage;
}

/*
 * An iteration takes each page once, as it is at that moment: another
 * handle's change to a page not yet read is seen (a key deleted there is
 * not returned, a key stored there is), one to the page being listed may
 * or may not be, and a key present throughout is returned once.  The
 * other handle also deletes each returned key, so that splits it makes
 * move no key of a page already passed to one ahead.
 */
TEST_F(CoordinationTest, IterationSeesEachPageAsItWasWhenItWasRead)
{
    DatabasePtr db = Open(base), other = Open(base);
    std::set<std::string> original;
    for (int i = 0; i < 2000; i++) {
        original.insert(Key("k", i));
        ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(30, 'v')), STORE_INSERT), 0);
    }
    std::map<std::string, int> returned;
    std::set<std::string> goneUnread, goneWhileListed, storedUnread;
    int added = 0;
    for (Datum key = DatabaseFirstKey(db.get()); key.bytes != nullptr; key = DatabaseNextKey(db.get())) {
        std::string name = S(key);
        EXPECT_EQ(goneUnread.count(name), 0u) << name << " returned, deleted before its page was read";
        returned[name]++;
        EXPECT_EQ(DatabaseDelete(other.get(), D(name)), goneWhileListed.count(name) ? -1 : 0) << name;
        if (returned.size() % 7 == 0) {
            for (const auto &candidate : original) {
                if (!returned.count(candidate) && !goneUnread.count(candidate) && !goneWhileListed.count(candidate)) {
                    int64_t page = PageOf(other.get(), candidate);
                    EXPECT_GE(page, db->iterationPage) << candidate << " skipped";
                    ASSERT_EQ(DatabaseDelete(other.get(), D(candidate)), 0);
                    (page > db->iterationPage ? goneUnread : goneWhileListed).insert(candidate);
                    break;
                }
            }
        }
        if (returned.size() % 3 == 0) {
            std::string name = Key("new", added++);
            ASSERT_EQ(DatabaseStore(other.get(), D(name), D(std::string(30, 'n')), STORE_INSERT), 0);
            if (PageOf(other.get(), name) > db->iterationPage) {
                storedUnread.insert(name);
            }
        }
    }
    for (const auto &key : original) {
        if (!goneUnread.count(key) && !goneWhileListed.count(key)) {
            EXPECT_EQ(returned[key], 1) << key << " present throughout";
        }
    }
    for (const auto &key : storedUnread) {
        EXPECT_EQ(returned[key], 1) << key << " stored before its page was read";
    }
    EXPECT_GT(goneUnread.size(), 100u);
    EXPECT_GT(storedUnread.size(), 100u);
}

/* The handle's own deletes between the steps are seen at once, also on
 * the page being listed, while another handle stores and splits. */
TEST_F(CoordinationTest, IterationNeverReturnsAKeyTheHandleDeletedItself)
{
    DatabasePtr db = Open(base), other = Open(base);
    std::vector<std::string> original;
    for (int i = 0; i < 2000; i++) {
        original.push_back(Key("k", i));
        ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(30, 'v')), STORE_INSERT), 0);
    }
    std::map<std::string, int> returned;
    std::set<std::string> deletedAhead;
    int added = 0;
    for (Datum key = DatabaseFirstKey(db.get()); key.bytes != nullptr; key = DatabaseNextKey(db.get())) {
        std::string name = S(key);
        EXPECT_EQ(deletedAhead.count(name), 0u) << name << " returned after its deletion";
        returned[name]++;
        ASSERT_EQ(DatabaseDelete(db.get(), D(name)), 0);
        /* Keys not yet returned go away, the next ones of the page first. */
        for (int k = db->iterationKey + 1; returned.size() % 5 == 0; k++) {
            Datum next = PageNthKey(db->iterationBuffer, k);
            std::string candidate = next.bytes != nullptr ? S(next) : "";
            if (next.bytes == nullptr) {
                auto left = std::find_if(original.begin(), original.end(), [&](const std::string &c) {
                    return !returned.count(c) && !deletedAhead.count(c);
                });
                if (left == original.end()) {
                    break;
                }
                candidate = *left;
            } else if (returned.count(candidate) || deletedAhead.count(candidate)
                       || candidate.compare(0, 3, "new") == 0) {
                continue;
            }
            ASSERT_EQ(DatabaseDelete(db.get(), D(candidate)), 0) << candidate;
            deletedAhead.insert(candidate);
            break;
        }
        if (returned.size() % 3 == 0) {
            ASSERT_EQ(DatabaseStore(other.get(), D(Key("new", added++)), D(std::string(30, 'n')),
                                    STORE_INSERT), 0);
        }
    }
    for (const auto &key : original) {
        if (!deletedAhead.count(key)) {
            EXPECT_EQ(returned[key], 1) << key << " present throughout";
        }
    }
    EXPECT_GT(deletedAhead.size(), 300u);
}

bool CollectKey(Datum key, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(S(key));
    return true;
}

TEST_F(CoordinationTest, ForEachKeyListsEveryKeyOnceAndEndsLikeAnIteration)
{
    DatabasePtr db = Open(base);
    std::vector<std::string> keys;
    EXPECT_EQ(DatabaseForEachKey(db.get(), CollectKey, &keys), 0);
    EXPECT_TRUE(keys.empty());
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D("v"), STORE_INSERT), 0);
    }
    EXPECT_EQ(DatabaseForEachKey(db.get(), CollectKey, &keys), 0);
    EXPECT_EQ(keys.size(), 3000u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 3000u);
    EXPECT_TRUE(db->flags & DB_IOERROR);
    EXPECT_EQ(DatabaseNextKey(db.get()).bytes, nullptr);

    /* A damaged page ends the listing with -1. */
    std::string pag = ReadFile(base + ".pag");
    int fd = open((base + ".pag").c_str(), O_WRONLY);
    std::string garbage(PAGE_SIZE, '\xFF');
    ASSERT_EQ(pwrite(fd, garbage.data(), PAGE_SIZE, static_cast<off_t>(pag.size()) - PAGE_SIZE), PAGE_SIZE);
    close(fd);
    keys.clear();
    EXPECT_EQ(DatabaseForEachKey(db.get(), CollectKey, &keys), -1);
}

/* Read system calls of this process so far. */
long long ReadCalls()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value;
    while (io >> name >> value) {
        if (name == "syscr:") {
            return value;
        }
    }
    return -1;
}

/* An exclusive handle reads each page once; a shared one reads it again
 * for every operation, since another handle may have changed it, but an
 * iteration only once. */
TEST_F(CoordinationTest, AnExclusiveHandleReadsNothingItHasCached)
{
    if (ReadCalls() < 0) {
        GTEST_SKIP() << "no /proc/self/io";
    }
    {
        DatabasePtr db = Open(base);
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(30, 'v')), STORE_INSERT), 0);
        }
    }
    for (bool alone : {true, false}) {
        OpenOptions options;
        options.exclusive = alone;
        DatabasePtr db(DatabaseOpenWith(base.c_str(), O_RDWR, 0644, options));
        ASSERT_NE(db, nullptr);
        std::vector<std::string> keys;
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(Fetch(db.get(), Key("k", i)), std::string(30, 'v'));
        }
        EXPECT_EQ(DatabaseForEachKey(db.get(), CollectKey, &keys), 0);
        long long before = ReadCalls();
        for (int i = 0; i < 2000; i++) {
            ASSERT_EQ(Fetch(db.get(), Key("k", i)), std::string(30, 'v'));
            ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(30, 'v')), STORE_REPLACE), 0);
        }
        keys.clear();
        EXPECT_EQ(DatabaseForEachKey(db.get(), CollectKey, &keys), 0);
        EXPECT_EQ(keys.size(), 2000u);
        long long reads = ReadCalls() - before - 1;   /* less the probe's own read */
        if (alone) {
            EXPECT_EQ(reads, 0) << "read calls of an exclusive handle";
        } else {
            EXPECT_GE(reads, 4000) << "read calls of a shared handle";
        }
        /* An iteration reads each page once, not once per key. */
        before = ReadCalls();
        int listed = 0;
        for (Datum key = DatabaseFirstKey(db.get()); key.bytes != nullptr; key = DatabaseNextKey(db.get())) {
            listed++;
        }
        reads = ReadCalls() - before - 1;
        EXPECT_EQ(listed, 2000);
        EXPECT_LT(reads, alone ? 1 : 2000 / 8) << "read calls of an iteration";
    }
}

/* While an exclusive handle is open, no other handle opens the files;
 * while a shared one is, no exclusive one; a timeout waits for the other
 * to close. */
TEST_F(CoordinationTest, ExclusiveOpensAreRefusedAndGrantedAsHandlesComeAndGo)
{
    OpenOptions exclusive;
    exclusive.exclusive = true;
    DatabasePtr shared = Open(base);
    errno = 0;
    EXPECT_EQ(DatabaseOpenWith(base.c_str(), O_RDWR, 0644, exclusive), nullptr);
    EXPECT_EQ(errno, EWOULDBLOCK);
    DatabasePtr second = Open(base);
    EXPECT_NE(second, nullptr) << "shared handles share";
    shared.reset();
    second.reset();
    DatabasePtr alone(DatabaseOpenWith(base.c_str(), O_RDWR, 0644, exclusive));
    ASSERT_NE(alone, nullptr);
    errno = 0;
    EXPECT_EQ(Open(base), nullptr);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(DatabaseOpenWith(base.c_str(), O_RDWR, 0644, exclusive), nullptr);

    /* A child waits up to two seconds; the exclusive handle closes after
     * a tenth of one. */
    pid_t pid = fork();
    if (pid == 0) {
        /* The child's copies of the exclusive handle's files would keep
         * its locks alive: only the parent's close is to end them. */
        close(alone->dirFile);
        close(alone->pageFile);
        alone.release();
        OpenOptions waiting;
        waiting.timeoutMs = 2000;
        Database *db = DatabaseOpenWith(base.c_str(), O_RDWR, 0644, waiting);
        _exit(db != nullptr && DatabaseStore(db, D("late"), D("1"), STORE_INSERT) == 0 ? 0 : 1);
    }
    usleep(100 * 1000);
    alone.reset();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Fetch(Open(base).get(), "late"), "1");
}

/* A batch holds the directory's lock until it ends, sees what other
 * handles stored before it, and refuses a batch of another handle of the
 * thread on the same files, which would wait for ever. */
TEST_F(CoordinationTest, ABatchHoldsTheLockAndStartsFromTheFiles)
{
    DatabasePtr db = Open(base), other = Open(base);
    ASSERT_EQ(DatabaseStore(db.get(), D("a"), D("1"), STORE_INSERT), 0);
    ASSERT_EQ(DatabaseBeginBatch(db.get()), 0);
    EXPECT_EQ(Fetch(db.get(), "a"), "1");
    int probe = open((base + ".dir").c_str(), O_RDONLY);
    EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), -1) << "the lock is held";
    EXPECT_TRUE(DatabaseHeldByOtherBatch(other.get()));
    EXPECT_FALSE(DatabaseHeldByOtherBatch(db.get()));
    errno = 0;
    EXPECT_EQ(DatabaseBeginBatch(other.get()), -1);
    EXPECT_EQ(errno, EDEADLK);
    ASSERT_EQ(DatabaseBeginBatch(db.get()), 0) << "batches nest";
    DatabaseEndBatch(db.get());
    EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), -1) << "held until the outer batch ends";
    DatabaseEndBatch(db.get());
    EXPECT_EQ(flock(probe, LOCK_SH | LOCK_NB), 0);
    flock(probe, LOCK_UN);
    close(probe);

    /* Pages cached during one batch are not trusted in the next. */
    ASSERT_EQ(DatabaseBeginBatch(db.get()), 0);
    EXPECT_EQ(Fetch(db.get(), "a"), "1");
    DatabaseEndBatch(db.get());
    ASSERT_EQ(DatabaseStore(other.get(), D("a"), D("2"), STORE_REPLACE), 0);
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(DatabaseStore(other.get(), D(Key("k", i)), D(std::string(30, 'v')), STORE_INSERT), 0);
    }
    ASSERT_EQ(DatabaseBeginBatch(db.get()), 0);
    EXPECT_EQ(Fetch(db.get(), "a"), "2");
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(Fetch(db.get(), Key("k", i)), std::string(30, 'v'));
    }
    /* Handles closed inside their batches, shared or exclusive, leave no
     * batch behind that would refuse or let through other handles. */
    DatabaseClose(db.release());
    EXPECT_FALSE(DatabaseHeldByOtherBatch(other.get()));
    other.reset();
    OpenOptions exclusive;
    exclusive.exclusive = true;
    Database *alone = DatabaseOpenWith(base.c_str(), O_RDWR, 0644, exclusive);
    ASSERT_NE(alone, nullptr);
    ASSERT_EQ(DatabaseBeginBatch(alone), 0);
    DatabaseClose(alone);
    db = Open(base);
    other = Open(base);
    ASSERT_EQ(DatabaseBeginBatch(db.get()), 0);
    EXPECT_TRUE(DatabaseHeldByOtherBatch(other.get()));
    DatabaseEndBatch(db.get());
    EXPECT_FALSE(DatabaseHeldByOtherBatch(other.get()));
}

/* A split marks its nodes deepest first, so a writer killed meanwhile may
 * leave bits set below a node it never marked.  The next split of that
 * node clears them; else keys would walk past the pages that hold them. */
TEST_F(CoordinationTest, ASplitClearsBitsLeftBelowItsNode)
{
    /* Node 2 (below the root, for hash bit 0 set) marked, the root not. */
    WriteFile(base + ".dir", std::string(1, '\x04'));
    WriteFile(base + ".pag", "");
    DatabasePtr db = Open(base);
    std::set<std::string> keys;
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(DatabaseStore(db.get(), D(Key("k", i)), D(std::string(40, 'v')), STORE_INSERT), 0);
        keys.insert(Key("k", i));
    }
    std::string directory = ReadFile(base + ".dir");
    ASSERT_EQ(directory[0] & 1, 1) << "the root was split";
    DatabasePtr fresh = Open(base);
    for (const std::string &key : keys) {
        ASSERT_EQ(Fetch(fresh.get(), key), std::string(40, 'v')) << key;
    }
    std::vector<std::string> listed;
    DatabaseForEachKey(fresh.get(), CollectKey, &listed);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), keys);
    EXPECT_EQ(listed.size(), keys.size());
}

}  // namespace
