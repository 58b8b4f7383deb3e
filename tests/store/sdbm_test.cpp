/*
 * sdbm_test.cpp --
 *
 *	Tests of the database files: a new database, splitting, the pair size
 *	limit, insert and replace, deletion, iteration, argument and access
 *	errors, persistence, a long random run against an in-memory map, keys
 *	that splitting cannot separate, failed writes and damaged files.
 */

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "test_support.h"

using namespace sdbmtest;

namespace {

// Drives the database through its public calls and checks the outcome three ways: by return value,
// errno and handle flags, by the raw bytes of the two files, and by an independent walk of the
// directory bitmap. A fixture gives each test its own scratch directory, so tests share no files
// and can run in any order. Since the files are read by path while a handle is still open, many
// checks rely on a store having reached its file when it returns. Failure tests swap descriptors
// or write file images by hand, then often reopen the database, so that the answer comes from disk
// and not from the handle's page buffer.
const std::string SPLIT_MESSAGE = "sdbm: cannot insert after SPLTMAX attempts.\n";

class SdbmTest : public ::testing::Test {
protected:
    // The order of the fields matters: base is built from dir and both paths from base, and
    // members are initialized in the order they are declared.
    TempDir dir;
    std::string base = dir / "db";
    std::string dirPath = base + ".dir";
    std::string pagPath = base + ".pag";
};

/* All keys of an iteration, in order. */
std::vector<std::string> AllKeys(Database *db)
{
    // A null key ends the loop, and a read error gives a null key too, so a damaged database
    // yields a short list. Running to the end also leaves DB_IOERROR set, so callers check the
    // flags beforehand or mask that bit.
    std::vector<std::string> keys;
    for (Datum key = DatabaseFirstKey(db); key.bytes != nullptr; key = DatabaseNextKey(db)) {
        keys.push_back(S(key));
    }
    return keys;
}

// Takes its argument by value, so the caller's vector keeps its order. Tests compare sorted lists
// because key order depends on hashes; duplicates survive sorting and still show up as a
// difference.
std::vector<std::string> Sorted(std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

/* Keys "<prefix><n>" whose hashes agree with `like` in the low `bits` bits,
 * found by search. */
std::vector<std::string> KeysCollidingWith(const std::string &like, int bits, size_t count,
                                           const std::string &prefix = "c")
{
    // The shift is done in 64 bits so that 32 bits would also be valid. For 10 bits the mask is
    // 1023, and about one candidate in 1024 matches.
    uint32_t mask = static_cast<uint32_t>((UINT64_C(1) << bits) - 1);
    std::vector<std::string> keys;
    for (uint64_t n = 0; keys.size() < count; n++) {
        std::string key = prefix + std::to_string(n);
        // The first test keeps the sample key out of its own result, which could otherwise happen
        // when the prefix lets the counter rebuild it.
        if (key != like && (Hash(key) & mask) == (Hash(like) & mask)) {
            keys.push_back(key);
        }
    }
    return keys;
}

int BitsSet(const std::string &bytes)
{
    int count = 0;
    // The unsigned type matters: a plain char of 0xFF could widen to -1 and count 32 bits instead
    // of 8.
    for (unsigned char byte : bytes) {
        count += __builtin_popcount(byte);
    }
    return count;
}

// Reads a raw page image without a handle, so it shows what is on disk. Keys are numbered from 1,
// and a null key marks the position after the last.
std::vector<std::string> KeysOfPage(const std::string &page)
{
    std::vector<std::string> keys;
    for (int k = 1; PageNthKey(page.data(), k).bytes != nullptr; k++) {
        keys.push_back(S(PageNthKey(page.data(), k)));
    }
    return keys;
}

/* Replaces one of the handle's descriptors by a read-only descriptor of
 * the same file for its lifetime, so that writes through it fail. */
class ReadOnlyDescriptor {
public:
    // Saves a duplicate of the original descriptor before replacing it. The file must already
    // exist, because the open below does not create it.
    ReadOnlyDescriptor(int fd, const std::string &path) : fd_(fd), saved_(dup(fd))
    {
        int readOnly = open(path.c_str(), O_RDONLY);
        // dup2 keeps the descriptor number, so the database handle goes on using the same number
        // without noticing the swap. The temporary descriptor can then be closed, as the number
        // holds its own reference.
        dup2(readOnly, fd);
        close(readOnly);
    }
    ~ReadOnlyDescriptor()
    {
        // Must run while the database still owns the number. If the handle were closed first, this
        // would reopen a number that nobody closes, which is why the tests keep the guard in an
        // inner block.
        dup2(saved_, fd_);
        close(saved_);
    }

private:
    int fd_;
    int saved_;
};

}  // namespace

// With no split there is nothing to record, so the directory file stays empty while three small
// pairs share a single page of 1024 bytes.
TEST_F(SdbmTest, NewDatabaseFillsPageZeroWithoutTouchingTheDirectory)
{
    DatabasePtr db = Open(base);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->flags, 0);
    EXPECT_EQ(ReadFile(dirPath), "");
    EXPECT_EQ(ReadFile(pagPath), "");

    EXPECT_EQ(DatabaseFetch(db.get(), D("missing")).bytes, nullptr);
    EXPECT_EQ(db->flags, 0) << "an absent key is not an error";

    for (const char *key : {"one", "two", "three"}) {
        EXPECT_EQ(DatabaseStore(db.get(), D(key), D(std::string("value of ") + key), STORE_INSERT), 0);
    }
    EXPECT_EQ(ReadFile(dirPath), "");
    EXPECT_EQ(ReadFile(pagPath).size(), 1024u);
    EXPECT_EQ(Fetch(db.get(), "two"), "value of two");
}

// After one split a page number is the lowest hash bit: a hash of 6 stays on page 0 and a hash of
// 7 goes to page 1.
TEST_F(SdbmTest, FirstSplitSetsBitZeroAndMovesOddHashesToPageOne)
{
    DatabasePtr db = Open(base);
    std::vector<std::string> keys;
    const std::string value(100, 'v');
    // The directory file stays empty until a split is recorded, so its first bytes tell that the
    // latest store caused the first split.
    while (ReadFile(dirPath).empty()) {
        keys.push_back("key" + std::to_string(keys.size()));
        ASSERT_EQ(DatabaseStore(db.get(), D(keys.back()), D(value), STORE_INSERT), 0);
    }
    std::string directory = ReadFile(dirPath);
    std::string expectedDirectory(DIR_BLOCK_SIZE, '\0');
    // The root of the trie is node 0, kept in the lowest bit of byte 0. The rest of the block is
    // zero because neither child has been split.
    expectedDirectory[0] = 1;
    EXPECT_EQ(directory, expectedDirectory);

    std::string pages = ReadFile(pagPath);
    ASSERT_EQ(pages.size(), 2048u);
    std::vector<std::string> onPage[2] = {KeysOfPage(pages.substr(0, 1024)), KeysOfPage(pages.substr(1024))};
    for (int page = 0; page < 2; page++) {
        EXPECT_FALSE(onPage[page].empty());
        for (const auto &key : onPage[page]) {
            EXPECT_EQ(Hash(key) & 1, static_cast<uint32_t>(page)) << key;
        }
    }
    std::vector<std::string> found = onPage[0];
    found.insert(found.end(), onPage[1].begin(), onPage[1].end());
    // Comparing the joined pages with the stored keys catches both a key lost by the split and one
    // left behind on the old page as a second copy.
    EXPECT_EQ(Sorted(found), Sorted(keys));
    for (const auto &key : keys) {
        EXPECT_EQ(Fetch(db.get(), key), value) << key;
    }
}

// The limit applies to the sum of key and value: 8 + 1000 = 1008 is accepted, 9 + 1000 = 1009 is
// refused, and either part may use up the whole allowance.
TEST_F(SdbmTest, PairsUpTo1008BytesFit)
{
    DatabasePtr db = Open(base);
    struct {
        int keySize, valueSize, result;
    } cases[] = {
        {8, 1000, 0}, {1008, 0, 0}, {1, 1007, 0}, {9, 1000, -1}, {1009, 0, -1}, {1, 1008, -1},
    };
    for (const auto &c : cases) {
        std::string key(static_cast<size_t>(c.keySize), 'k'), value(static_cast<size_t>(c.valueSize), 'v');
        // Gives the cases different keys. The two one-byte keys become 'h' (1 + 1007 % 7 = 7) and
        // 'b' (1 + 1008 % 7 = 1); if both were 'k', the refused pair would find the earlier value
        // instead of being absent.
        key[0] = static_cast<char>('a' + c.keySize % 26 + c.valueSize % 7);
        errno = 0;
        EXPECT_EQ(DatabaseStore(db.get(), D(key), D(value), STORE_REPLACE), c.result)
            << c.keySize << "+" << c.valueSize;
        if (c.result == 0) {
            EXPECT_EQ(Fetch(db.get(), key), value);
        } else {
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(Fetch(db.get(), key), "<absent>");
        }
    }
    // A refused pair is the caller's error, reported through errno, and must not mark the handle
    // as damaged.
    EXPECT_EQ(db->flags, 0);
}

TEST_F(SdbmTest, InsertKeepsAnExistingValueAndReplaceOverwritesIt)
{
    DatabasePtr db = Open(base);
    EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("old"), STORE_INSERT), 0);
    // An insert that meets an existing key returns 1, which callers can tell from the -1 of a
    // failure.
    EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("new"), STORE_INSERT), 1);
    EXPECT_EQ(Fetch(db.get(), "key"), "old");
    EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("newer"), STORE_REPLACE), 0);
    EXPECT_EQ(Fetch(db.get(), "key"), "newer");
    EXPECT_EQ(DatabaseStore(db.get(), D("key"), D(""), 7), 1) << "modes other than replace insert";
    EXPECT_EQ(DatabaseStore(db.get(), D("fresh"), D(""), STORE_REPLACE), 0);
    // An empty value and an absent key both have no bytes to show, so the pointer tells them
    // apart: it is non-null for a stored value of size 0.
    Datum empty = DatabaseFetch(db.get(), D("fresh"));
    EXPECT_NE(empty.bytes, nullptr);
    EXPECT_EQ(empty.size, 0);
    EXPECT_EQ(AllKeys(db.get()).size(), 2u) << "a replaced key is stored once";
}

TEST_F(SdbmTest, DeletingAnAbsentKeyFailsWithoutAnErrorFlag)
{
    DatabasePtr db = Open(base);
    EXPECT_EQ(DatabaseDelete(db.get(), D("nothing")), -1);
    ASSERT_EQ(DatabaseStore(db.get(), D("key"), D("value"), STORE_INSERT), 0);
    // "ke" is a prefix of the stored key and is looked up on the same single page, so a comparison
    // that ignored the key length would delete the wrong pair.
    EXPECT_EQ(DatabaseDelete(db.get(), D("ke")), -1);
    EXPECT_EQ(DatabaseDelete(db.get(), D("key")), 0);
    EXPECT_EQ(Fetch(db.get(), "key"), "<absent>");
    EXPECT_EQ(DatabaseDelete(db.get(), D("key")), -1);
    EXPECT_EQ(db->flags, 0);
}

TEST_F(SdbmTest, IterationReturnsEveryKeyOnceThenEndsWithTheErrorFlag)
{
    DatabasePtr db = Open(base);
    // The end of an iteration sets the error flag even when there was nothing to iterate. The test
    // therefore opens a new handle before it checks for flags of 0.
    EXPECT_EQ(DatabaseFirstKey(db.get()).bytes, nullptr) << "an empty database has no keys";
    EXPECT_TRUE(db->flags & DB_IOERROR);

    db = Open(base);
    for (const char *key : {"alpha", "beta", "gamma"}) {
        DatabaseStore(db.get(), D(key), D("v"), STORE_INSERT);
    }
    std::vector<std::string> keys;
    Datum key = DatabaseFirstKey(db.get());
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(key.bytes, nullptr);
        keys.push_back(S(key));
        // The flag must stay clear while keys are still being returned; it appears with the null
        // key that ends the walk.
        EXPECT_EQ(db->flags, 0);
        key = DatabaseNextKey(db.get());
    }
    EXPECT_EQ(key.bytes, nullptr);
    EXPECT_EQ(db->flags, DB_IOERROR);
    EXPECT_EQ(Sorted(keys), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(DatabaseNextKey(db.get()).bytes, nullptr) << "the end stays the end";
}

TEST_F(SdbmTest, IterationGoesPageByPageAndSurvivesFetchesBetweenSteps)
{
    DatabasePtr db = Open(base);
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; i++) {
        keys.push_back("k" + std::to_string(i));
        // The value length encodes the index, as i % 90, so a later fetch can be checked without
        // keeping the values. Lengths of 0 are included.
        ASSERT_EQ(DatabaseStore(db.get(), D(keys.back()), D(std::string(i % 90, 'x')), STORE_INSERT), 0);
    }
    std::string directory = ReadFile(dirPath);
    std::vector<std::string> seen;
    uint32_t lastPage = 0;
    for (Datum key = DatabaseFirstKey(db.get()); key.bytes != nullptr; key = DatabaseNextKey(db.get())) {
        seen.push_back(S(key));
        // Finds the key's page from the directory image taken after the last store. Several keys
        // share a page, so the page number may repeat but must not go down.
        uint32_t page = LocateInDirectory(directory, Hash(seen.back())).page;
        EXPECT_GE(page, lastPage) << "keys come in page order";
        lastPage = page;
        /* A fetch in between loads another page into the buffer. */
        EXPECT_EQ(Fetch(db.get(), keys[seen.size() * 7 % keys.size()]).size(), seen.size() * 7 % keys.size() % 90);
    }
    EXPECT_EQ(Sorted(seen), Sorted(keys));
}

TEST_F(SdbmTest, BadArgumentsFailWithEINVAL)
{
    DatabasePtr db = Open(base);
    ASSERT_EQ(DatabaseStore(db.get(), D("key"), D("value"), STORE_INSERT), 0);
    std::string big(1009, 'b');
    Database *none = nullptr;
    const Datum nullKey{nullptr, 3}, zeroKey{"key", 0}, negativeKey{"key", -1};
    // Each case returns whether the call gave its failure result. Closing has no result, so that
    // case rests on errno alone. The huge sizes add up to 4294967294, which does not fit an int
    // and would wrap to -2, below the pair limit.
    struct {
        const char *name;
        std::function<bool()> fails;
    } cases[] = {
        {"fetch without handle", [&] { return DatabaseFetch(none, D("key")).bytes == nullptr; }},
        {"fetch null key", [&] { return DatabaseFetch(db.get(), nullKey).bytes == nullptr; }},
        {"fetch empty key", [&] { return DatabaseFetch(db.get(), zeroKey).bytes == nullptr; }},
        {"fetch negative size", [&] { return DatabaseFetch(db.get(), negativeKey).bytes == nullptr; }},
        {"store without handle", [&] { return DatabaseStore(none, D("k"), D("v"), STORE_INSERT) == -1; }},
        {"store null key", [&] { return DatabaseStore(db.get(), nullKey, D("v"), STORE_INSERT) == -1; }},
        {"store empty key", [&] { return DatabaseStore(db.get(), zeroKey, D("v"), STORE_INSERT) == -1; }},
        {"store negative value size", [&] { return DatabaseStore(db.get(), D("k"), Datum{"v", -5}, STORE_REPLACE) == -1; }},
        {"store null value bytes", [&] { return DatabaseStore(db.get(), D("k"), Datum{nullptr, 4}, STORE_REPLACE) == -1; }},
        {"store oversized pair", [&] { return DatabaseStore(db.get(), D("key"), D(big), STORE_REPLACE) == -1; }},
        {"store huge sizes", [&] { return DatabaseStore(db.get(), Datum{"k", 0x7FFFFFFF}, Datum{"v", 0x7FFFFFFF}, STORE_REPLACE) == -1; }},
        {"delete without handle", [&] { return DatabaseDelete(none, D("key")) == -1; }},
        {"delete null key", [&] { return DatabaseDelete(db.get(), nullKey) == -1; }},
        {"delete empty key", [&] { return DatabaseDelete(db.get(), zeroKey) == -1; }},
        {"first key without handle", [&] { return DatabaseFirstKey(none).bytes == nullptr; }},
        {"next key without handle", [&] { return DatabaseNextKey(none).bytes == nullptr; }},
        {"close without handle", [&] { DatabaseClose(none); return true; }},
        {"open without name", [&] { return DatabaseOpen(nullptr, O_RDWR | O_CREAT, 0644) == nullptr; }},
        {"open with empty name", [&] { return DatabaseOpen("", O_RDWR | O_CREAT, 0644) == nullptr; }},
        {"open files without names", [&] { return DatabaseOpenFiles(nullptr, nullptr, O_RDWR, 0) == nullptr; }},
    };
    std::string pagesBefore = ReadFile(pagPath);
    for (const auto &c : cases) {
        // errno is cleared before each case, since an EINVAL left by the previous one would let a
        // call that sets nothing pass.
        errno = 0;
        EXPECT_TRUE(c.fails()) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
    }
    EXPECT_EQ(db->flags, 0);
    EXPECT_EQ(ReadFile(pagPath), pagesBefore);
    EXPECT_EQ(Fetch(db.get(), "key"), "value");
}

TEST_F(SdbmTest, ReadOnlyDatabaseReadsButRefusesChangesWithEPERM)
{
    {
        // The inner block closes the writing handle before the database is opened for reading.
        DatabasePtr db = Open(base);
        DatabaseStore(db.get(), D("key"), D("value"), STORE_INSERT);
    }
    std::string pagesBefore = ReadFile(pagPath);
    DatabasePtr db = Open(base, O_RDONLY);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->flags, DB_READONLY);
    EXPECT_EQ(Fetch(db.get(), "key"), "value");

    errno = 0;
    EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("other"), STORE_REPLACE), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(DatabaseStore(db.get(), D("new"), D("other"), STORE_INSERT), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    EXPECT_EQ(DatabaseDelete(db.get(), D("key")), -1);
    EXPECT_EQ(errno, EPERM);
    errno = 0;
    // Both faults apply here, an empty key and a read-only handle, so the errno shows which check
    // comes first.
    EXPECT_EQ(DatabaseStore(db.get(), D(""), D("v"), STORE_INSERT), -1);
    EXPECT_EQ(errno, EINVAL) << "a bad key is reported before the access";

    EXPECT_EQ(db->flags, DB_READONLY);
    EXPECT_EQ(ReadFile(pagPath), pagesBefore);
    EXPECT_EQ(Fetch(db.get(), "key"), "value");
}

// A store has to read a page before it can change it, so a handle that could only write would be
// of no use; the fetch shows that reading works.
TEST_F(SdbmTest, WriteOnlyAccessIsWidenedToReadWrite)
{
    DatabasePtr db = Open(base, O_WRONLY | O_CREAT);
    ASSERT_TRUE(db);
    EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("value"), STORE_INSERT), 0);
    EXPECT_EQ(Fetch(db.get(), "key"), "value");
    EXPECT_EQ(db->flags, 0);
}

TEST_F(SdbmTest, OpenReportsTheErrnoOfTheFailingCall)
{
    errno = 0;
    // Neither file exists and creation was not asked for, so the open fails and must not leave a
    // page file behind.
    EXPECT_EQ(DatabaseOpen(base.c_str(), O_RDWR, 0644), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(FileExists(pagPath));

    /* The page file opens, the directory file does not: nothing stays open. */
    WriteFile(pagPath, "");
    errno = 0;
    EXPECT_EQ(DatabaseOpen(base.c_str(), O_RDWR, 0644), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // A directory placed under the name of the directory file makes opening it for writing fail
    // with EISDIR, even with O_CREAT.
    std::filesystem::create_directory(dirPath);
    errno = 0;
    EXPECT_EQ(DatabaseOpen(base.c_str(), O_RDWR | O_CREAT, 0644), nullptr);
    EXPECT_EQ(errno, EISDIR);

    std::string other = dir / "other";
    DatabasePtr db(DatabaseOpenFiles((other + ".d").c_str(), (other + ".p").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(db);
    EXPECT_TRUE(FileExists(other + ".d") && FileExists(other + ".p"));
}

/*
 * A long run of random stores, replaces, deletes and fetches with keys and
 * values of random sizes and bytes, checked against a map, with periodic
 * iterations, a reopen, and a check of the file structure: every page
 * valid and every key on the page its hash leads to through the bitmap.
 */
TEST_F(SdbmTest, RandomOperationsMatchAMap)
{
    // A fixed seed, with remainders instead of library distributions, repeats the same sequence of
    // operations in each run, so a failing step can be reproduced.
    std::mt19937 random(20240611);
    auto randomBytes = [&](size_t size) {
        std::string bytes(size, '\0');
        for (char &c : bytes) {
            c = static_cast<char>(random() % 256);
        }
        return bytes;
    };
    std::vector<std::string> keyPool;
    for (int i = 0; i < 40000; i++) {
        // Keys have 1 to 48 bytes, never 0, because an empty key is refused. Short keys may occur
        // twice in the pool; the map treats them as one key, as the database must.
        keyPool.push_back(randomBytes(1 + random() % 48));
    }

    std::map<std::string, std::string> model;
    DatabasePtr db = Open(base);
    for (int step = 1; step <= 120000; step++) {
        const std::string &key = keyPool[random() % keyPool.size()];
        // Of ten actions, 0 to 4 replace, 5 inserts, 6 and 7 delete, and 8 and 9 fetch. Stores
        // outnumber deletes, so the database keeps growing and splitting.
        unsigned action = random() % 10;
        if (action < 6) {
            std::string value = randomBytes(random() % 8 == 0 ? random() % 600 : random() % 160);
            int mode = action < 5 ? STORE_REPLACE : STORE_INSERT;
            bool present = model.count(key) > 0;
            // An insert over a present key must return 1 and leave the value alone, so the model
            // is updated below only for a replace or a new key.
            ASSERT_EQ(DatabaseStore(db.get(), D(key), D(value), mode), mode == STORE_INSERT && present ? 1 : 0);
            if (mode == STORE_REPLACE || !present) {
                model[key] = value;
            }
        } else if (action < 8) {
            // erase returns the number of entries removed, so 1 expects a successful delete and 0
            // expects -1.
            ASSERT_EQ(DatabaseDelete(db.get(), D(key)), model.erase(key) ? 0 : -1);
        } else {
            auto it = model.find(key);
            ASSERT_EQ(Fetch(db.get(), key), it == model.end() ? "<absent>" : it->second);
        }
        if (step % 30000 == 0) {
            std::vector<std::string> expected;
            // The map already yields its keys in the order std::sort gives, so the expected list
            // needs no sorting.
            for (const auto &entry : model) {
                expected.push_back(entry.first);
            }
            ASSERT_EQ(Sorted(AllKeys(db.get())), expected) << "at step " << step;
        }
    }
    // The complete iterations above end with DB_IOERROR set, so that bit is masked and the others
    // must be clear.
    EXPECT_EQ(db->flags & ~DB_IOERROR, 0);
    // Guards the test itself: with few keys left, the structure checks below would prove little.
    ASSERT_GT(model.size(), 15000u);

    db = Open(base, O_RDONLY);
    for (const auto &[key, value] : model) {
        ASSERT_EQ(Fetch(db.get(), key), value);
    }
    EXPECT_EQ(AllKeys(db.get()).size(), model.size());

    std::string directory = ReadFile(dirPath);
    EXPECT_EQ(std::filesystem::file_size(pagPath) % PAGE_SIZE, 0u);
    size_t pairs = 0;
    for (const auto &[page, bytes] : DataPages(pagPath)) {
        ASSERT_TRUE(PageCheck(bytes.data())) << "page " << page;
        for (const auto &key : KeysOfPage(bytes)) {
            // A copy left on the wrong page by a split fails here, while a second copy on the
            // right page makes the pair count below too high.
            ASSERT_EQ(LocateInDirectory(directory, Hash(key)).page, page);
            pairs++;
        }
    }
    EXPECT_EQ(pairs, model.size()) << "no stale copies are left on any page";
}

TEST_F(SdbmTest, KeysThatSplitsCannotSeparateFailAndChangeNothing)
{
    /* Equal in the ten hash bits that ten splits examine. */
    std::vector<std::string> keys = KeysCollidingWith("a0", SPLTMAX, 2);
    // The sample key goes first. Two pairs with 400-byte values fit in a 1024-byte page, but a
    // third would need more than 1200 bytes, so storing it calls for a split.
    keys.insert(keys.begin(), "a0");
    const std::string value(400, 'v');
    DatabasePtr db = Open(base);
    ASSERT_EQ(DatabaseStore(db.get(), D(keys[0]), D(value), STORE_INSERT), 0);
    ASSERT_EQ(DatabaseStore(db.get(), D(keys[1]), D(value), STORE_INSERT), 0);
    const std::string dirBefore = ReadFile(dirPath), pagBefore = ReadFile(pagPath);

    {
        StderrCapture captured;
        EXPECT_EQ(DatabaseStore(db.get(), D(keys[2]), D(value), STORE_INSERT), -1);
        EXPECT_EQ(captured.Text(), SPLIT_MESSAGE);
    }
    EXPECT_TRUE(db->flags & DB_IOERROR);
    // The files must match byte for byte, so a split that did not help may leave no trace in
    // either of them.
    EXPECT_EQ(ReadFile(dirPath), dirBefore);
    EXPECT_EQ(ReadFile(pagPath), pagBefore);
    EXPECT_EQ(Fetch(db.get(), keys[2]), "<absent>");

    /* Replacing a value by a larger one that cannot fit keeps the old one. */
    {
        StderrCapture captured;
        // The new 700 bytes and the other key's 400 exceed a page, and splitting cannot part the
        // two keys, so the replacement has to fail without losing the pair it was to replace.
        EXPECT_EQ(DatabaseStore(db.get(), D(keys[0]), D(std::string(700, 'n')), STORE_REPLACE), -1);
        EXPECT_EQ(captured.Text(), SPLIT_MESSAGE);
    }
    EXPECT_EQ(Fetch(db.get(), keys[0]), value);
    EXPECT_EQ(ReadFile(dirPath), dirBefore);
    EXPECT_EQ(ReadFile(pagPath), pagBefore);

    /* A later write of the same page must not drop the old pair either. */
    ASSERT_EQ(DatabaseStore(db.get(), D("k"), D("small"), STORE_INSERT), 0);
    // Reopening drops the handle's page buffer, so the following fetches read what was really
    // written.
    db = Open(base);
    EXPECT_EQ(Fetch(db.get(), keys[0]), value);
    EXPECT_EQ(Fetch(db.get(), keys[1]), value);
    EXPECT_EQ(Fetch(db.get(), "k"), "small");
}

TEST_F(SdbmTest, KeysSeparatedWithinTheLimitSplitDownToTheirOwnPages)
{
    /* Three keys equal in their low 9 hash bits; the first two also in
     * bit 9, the third not: the tenth and last allowed split separates it. */
    const std::string first = "a0";
    std::string second, third;
    for (const auto &key : KeysCollidingWith(first, 9, 40)) {
        // The candidates agree in bits 0 to 8, and 512 is bit 9. A zero difference there makes the
        // key a partner of the first; otherwise it is the one that the last split moves away.
        std::string &slot = ((Hash(key) ^ Hash(first)) & 512) == 0 ? second : third;
        if (slot.empty()) {
            slot = key;
        }
    }
    ASSERT_FALSE(second.empty() || third.empty());
    const std::string value(400, 'v');
    {
        DatabasePtr db = Open(base);
        for (const auto &key : {first, second, third}) {
            // The key is appended to the value so that a fetch returning a neighbour's pair is
            // noticed. The third store is the one that needs ten splits in a row.
            ASSERT_EQ(DatabaseStore(db.get(), D(key), D(value + key), STORE_INSERT), 0) << key;
        }
        EXPECT_EQ(db->flags, 0);
    }
    std::string directory = ReadFile(dirPath);
    // The splits follow a single path down the trie, so ten splits set exactly ten bits.
    EXPECT_EQ(BitsSet(directory), SPLTMAX);
    EXPECT_EQ(LocateInDirectory(directory, Hash(first)).depth, SPLTMAX);
    // At depth 10 the page is the hash & 1023, so the first two keys share a page and the third
    // lies 512 pages away.
    EXPECT_EQ(LocateInDirectory(directory, Hash(second)).page, LocateInDirectory(directory, Hash(first)).page);
    EXPECT_NE(LocateInDirectory(directory, Hash(third)).page, LocateInDirectory(directory, Hash(first)).page);

    DatabasePtr db = Open(base, O_RDONLY);
    for (const auto &key : {first, second, third}) {
        EXPECT_EQ(Fetch(db.get(), key), value + key);
    }
    EXPECT_EQ(Sorted(AllKeys(db.get())), Sorted({first, second, third}));
}

TEST_F(SdbmTest, FailedPageWritesKeepTheOldValue)
{
    DatabasePtr db = Open(base);
    ASSERT_EQ(DatabaseStore(db.get(), D("key"), D("old"), STORE_INSERT), 0);
    {
        ReadOnlyDescriptor failingWrites(db->pageFile, pagPath);
        EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("new"), STORE_REPLACE), -1);
        EXPECT_TRUE(db->flags & DB_IOERROR);
        // The old value must be visible through the same handle, so a change that reached the page
        // buffer but not the file may not be served.
        EXPECT_EQ(Fetch(db.get(), "key"), "old");
        EXPECT_EQ(DatabaseDelete(db.get(), D("key")), -1);
        EXPECT_EQ(Fetch(db.get(), "key"), "old");
    }
    EXPECT_EQ(Fetch(db.get(), "key"), "old");
    db = Open(base);
    EXPECT_EQ(Fetch(db.get(), "key"), "old");
}

TEST_F(SdbmTest, FailedDirectoryWriteUndoesTheSplit)
{
    DatabasePtr db = Open(base);
    std::map<std::string, std::string> stored;
    const std::string value(120, 'v');
    // Fills page 0 until a 7-byte key with the 120-byte value no longer fits. The stored keys are
    // shorter, so they fit whenever the check passes, and the 8-byte "overflow" then has to cause
    // a split.
    for (int i = 0; PageHasRoom(db->pageBuffer, 7 + static_cast<int>(value.size())); i++) {
        std::string key = "key" + std::to_string(i);
        ASSERT_EQ(DatabaseStore(db.get(), D(key), D(value), STORE_INSERT), 0);
        stored[key] = value;
    }
    const std::string pagBefore = ReadFile(pagPath);
    {
        // Page writes still succeed here, so the split gets as far as the directory and must then
        // be taken back.
        ReadOnlyDescriptor failingWrites(db->dirFile, dirPath);
        EXPECT_EQ(DatabaseStore(db.get(), D("overflow"), D(value), STORE_INSERT), -1);
    }
    EXPECT_TRUE(db->flags & DB_IOERROR);
    EXPECT_EQ(ReadFile(dirPath), "");
    std::string pagAfter = ReadFile(pagPath);
    // Page 0 has to hold its old pairs again. The page file may have grown, but what lies beyond
    // its former end must be zeros, which read as empty pages.
    EXPECT_EQ(pagAfter.substr(0, pagBefore.size()), pagBefore);
    EXPECT_EQ(pagAfter.substr(pagBefore.size()), std::string(pagAfter.size() - pagBefore.size(), '\0'))
        << "the page written for the split is blanked again";

    db = Open(base);
    for (const auto &[key, value] : stored) {
        EXPECT_EQ(Fetch(db.get(), key), value);
    }
    EXPECT_EQ(AllKeys(db.get()).size(), stored.size()) << "no key appears twice";
    EXPECT_EQ(DatabaseStore(db.get(), D("overflow"), D(value), STORE_INSERT), 0);
    EXPECT_EQ(AllKeys(db.get()).size(), stored.size() + 1);
}

TEST_F(SdbmTest, DamagedPagesGiveTheErrorFlagAndAreReadAgainLater)
{
    /* Page 0 damaged, page 1 valid; the directory says page 0 was split. */
    std::string key0, key1;
    for (int i = 0; key0.empty() || key1.empty(); i++) {
        // Sorts candidate keys by the lowest hash bit until both kinds exist. A later key may
        // replace an earlier one of the same kind, which does no harm.
        std::string key = "k" + std::to_string(i);
        (Hash(key) & 1 ? key1 : key0) = key;
    }
    std::string page1(PAGE_SIZE, '\0');
    PagePut(page1.data(), D(key1), D("intact"));
    std::string directory(DIR_BLOCK_SIZE, '\0');
    directory[0] = 1;
    WriteFile(dirPath, directory);
    WriteFile(pagPath, std::string(PAGE_SIZE, '\xFF') + page1);

    DatabasePtr db = Open(base);
    EXPECT_EQ(Fetch(db.get(), key0), "<absent>");
    EXPECT_EQ(db->flags, DB_IOERROR);
    // A page that fails its check must not count as cached, or a later lookup would take the
    // buffer for a good copy of it.
    EXPECT_EQ(db->cachedPage, -1);
    EXPECT_EQ(DatabaseStore(db.get(), D(key0), D("x"), STORE_REPLACE), -1);
    EXPECT_EQ(DatabaseDelete(db.get(), D(key0)), -1);
    // The iteration stops at the damaged first page and does not skip ahead to the valid one,
    // while a direct fetch of page 1 still works with the flag set.
    EXPECT_EQ(DatabaseFirstKey(db.get()).bytes, nullptr);
    EXPECT_EQ(Fetch(db.get(), key1), "intact");

    /* Repaired on disk, page 0 is read again. */
    std::string page0(PAGE_SIZE, '\0');
    PagePut(page0.data(), D(key0), D("repaired"));
    // The file is rewritten in place, so the handle that is already open sees the new bytes.
    WriteFile(pagPath, page0 + page1);
    EXPECT_EQ(Fetch(db.get(), key0), "repaired");
}

TEST_F(SdbmTest, HostileDirectoriesEndTheWalkAtTheDeepestLevel)
{
    /* A directory of all ones: the walk ends where the bitmap ends. */
    WriteFile(dirPath, std::string(DIR_BLOCK_SIZE, '\xFF'));
    WriteFile(pagPath, "");
    {
        DatabasePtr db = Open(base);
        EXPECT_EQ(Fetch(db.get(), "key"), "<absent>");
        // Fifteen full levels hold 2^15 - 1 = 32767 nodes, so the walk uses 15 hash bits before it
        // runs out of bitmap.
        EXPECT_EQ(db->hashMask, (UINT32_C(1) << 15) - 1);
        EXPECT_EQ(DatabaseStore(db.get(), D("key"), D("value"), STORE_INSERT), 0);
        EXPECT_EQ(Fetch(db.get(), "key"), "value");
        EXPECT_EQ(AllKeys(db.get()), std::vector<std::string>{"key"});
    }

    /* Bits set along one key's path far past depth 31, in a sparse file:
     * the walk stops at depth 31. */
    std::filesystem::remove(dirPath);
    int fd = open(dirPath.c_str(), O_RDWR | O_CREAT, 0644);
    /* Two keys whose hashes agree in the 31 bits a walk can examine. */
    auto [key, other] = KeysAgreeingInLowBits(31);
    uint32_t hash = Hash(key);
    uint64_t node = 0;
    // The loop includes MAX_DEPTH itself, so the node at the deepest level is marked as split too.
    // The walk must therefore stop because of its limit and not because of a clear bit.
    for (int depth = 0; depth <= MAX_DEPTH; depth++) {
        unsigned char byte = 0xFF;
        ASSERT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(node / 8)), 1);
        // The children of node n are 2n + 1 for a hash bit of 0 and 2n + 2 for a 1: from node 0,
        // the bits 1 and then 0 lead to node 2 and then node 5.
        node = 2 * node + ((hash >> depth) & 1 ? 2 : 1);
    }
    close(fd);
    {
        DatabasePtr db = Open(base, O_RDONLY);
        EXPECT_EQ(Fetch(db.get(), key), "<absent>");
        EXPECT_EQ(db->hashMask, 0x7FFFFFFFu);
        // The page lies far beyond the end of the empty page file, which must count as an empty
        // page and not as a read error.
        EXPECT_EQ(db->flags, DB_READONLY);
    }

    /* A full page at the deepest level cannot be split any further. */
    std::string fullPage(PAGE_SIZE, '\0');
    // The other key shares the 31 low hash bits and so belongs on the same page, where its
    // 1000-byte value leaves fewer than 24 bytes free.
    PagePut(fullPage.data(), D(other), D(std::string(1000, 'f')));
    fd = open(pagPath.c_str(), O_WRONLY);
    // The cast comes before the multiplication because the product can reach 2 TiB, far beyond 32
    // bits. The write leaves a hole before the page.
    off_t deepest = static_cast<off_t>(hash & 0x7FFFFFFF) * PAGE_SIZE;
    ASSERT_EQ(pwrite(fd, fullPage.data(), PAGE_SIZE, deepest), PAGE_SIZE);
    close(fd);
    // Sizes are compared instead of contents, since reading such sparse files whole would mean
    // going through enormous runs of zeros.
    const auto pagSize = std::filesystem::file_size(pagPath), dirSize = std::filesystem::file_size(dirPath);
    DatabasePtr db = Open(base);
    StderrCapture captured;
    // The store must fail at once at the depth limit, with the error flag but without the message
    // about failed splits, and neither file may grow.
    EXPECT_EQ(DatabaseStore(db.get(), D(key), D(std::string(100, 'v')), STORE_INSERT), -1);
    EXPECT_EQ(captured.Text(), "") << "not a failure of ten splits";
    EXPECT_EQ(db->flags, DB_IOERROR);
    EXPECT_EQ(std::filesystem::file_size(pagPath), pagSize);
    EXPECT_EQ(std::filesystem::file_size(dirPath), dirSize);
}
