/*
 * pair_test.cpp --
 *
 *	Tests of the key hash and of the operations on one page: room,
 *	insertion and its exact byte layout, lookup, deletion with compaction,
 *	access by position, splitting by a hash bit and the page check.
 */

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "pair.h"
#include "test_support.h"

using namespace sdbmtest;

namespace {

using Pair = std::pair<std::string, std::string>;

/* Lookup and deletion by key, as the engine does them: the pair is found
 * once and then reached by its index. */
Datum PageGet(const char *page, Datum key)
{
    // Entry 0 of the offset table holds the count, so index 0 cannot name a pair and serves as the
    // answer for an absent key. PageDelete below relies on the same convention.
    int i = PageFindKey(page, key);
    return i > 0 ? PageValueAt(page, i) : EMPTY_DATUM;
}

bool PageDelete(char *page, Datum key)
{
    int i = PageFindKey(page, key);
    if (i == 0) {
        return false;
    }
    PageDeleteAt(page, i);
    return true;
}

std::string EmptyPage()
{
    // Zeros mean a count of 0, which is all an empty page needs to be valid.
    return std::string(PAGE_SIZE, '\0');
}

// Puts the pairs in the given order, which fixes the layout, so the result also serves as an
// expected image. A pair that does not fit is reported, but the page is still returned without it.
std::string PageWith(const std::vector<Pair> &pairs)
{
    std::string page = EmptyPage();
    for (const auto &[key, value] : pairs) {
        EXPECT_TRUE(PagePut(page.data(), D(key), D(value))) << key;
    }
    return page;
}

std::vector<std::string> KeysInOrder(const std::string &page)
{
    std::vector<std::string> keys;
    // Positions count from 1; the first one without a pair gives null bytes and ends the loop.
    for (int k = 1; PageNthKey(page.data(), k).bytes != nullptr; k++) {
        keys.push_back(S(PageNthKey(page.data(), k)));
    }
    return keys;
}

/* The meaningful part of a page: its offset entries and its stored bytes
 * (the free space between them may hold stale bytes). */
std::string UsedParts(const std::string &page)
{
    // Two entries per pair follow the count and the data grow downwards, so the last entry, the
    // value start of the last pair, is the lowest byte in use. For a/1, bc/empty and d/xyz, n is 6
    // and entry 6 is 1016: the parts are bytes 0 to 13 and 1016 to 1023. Without pairs the second
    // part is empty.
    int n = EntryOf(page, 0);
    int lowest = n > 0 ? EntryOf(page, static_cast<size_t>(n)) : PAGE_SIZE;
    return page.substr(0, 2 * static_cast<size_t>(n + 1)) + "|" + page.substr(static_cast<size_t>(lowest));
}

// Returns what UsedParts leaves out; in the example of six entries and lowest offset 1016 these
// are bytes 14 to 1015.
std::string FreeSpace(const std::string &page)
{
    int n = EntryOf(page, 0);
    int lowest = n > 0 ? EntryOf(page, static_cast<size_t>(n)) : PAGE_SIZE;
    size_t tableEnd = 2 * static_cast<size_t>(n + 1);
    return page.substr(tableEnd, static_cast<size_t>(lowest) - tableEnd);
}

// Overwrites one entry without regard to the others, so that tests can lay out or damage a page.
// The low byte goes first, and a negative value is stored in two's complement: -2 becomes FE FF.
void SetEntry(std::string &page, size_t i, int value)
{
    page[2 * i] = static_cast<char>(value & 0xFF);
    page[2 * i + 1] = static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace

TEST(Hash, KnownValues)
{
    // The values follow from hash = hash * 65599 + byte, starting at 0 and modulo 2^32. For "abc":
    // 97, then 97 * 65599 + 98 = 6363201, then 6363201 * 65599 + 99, which wraps to 0x3025F862.
    // Keys with zero bytes are given with their length, since a plain literal would end at the
    // first zero.
    struct {
        std::string key;
        uint32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"abc", 0x3025F862},
        {"\xFF", 0xFFFFFFFF},
        {"\x80", 0xFFFFFF80},              /* bytes above 0x7F count as negative */
        {std::string("\0\0", 2), 0},
        {std::string("\x01\0", 2), 65599},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Hash(c.key), c.hash) << '"' << c.key << '"';
    }
}

TEST(PageRoom, EmptyPageHoldsOnePairOfAtMost1018Bytes)
{
    // Of the 1024 bytes the count takes 2 and the pair's two offsets 4, which leaves 1018 for key
    // and value.
    std::string page = EmptyPage();
    EXPECT_TRUE(PageHasRoom(page.data(), 1018));
    EXPECT_FALSE(PageHasRoom(page.data(), 1019));

    std::string tooLarge(1018, 'v');
    EXPECT_FALSE(PagePut(page.data(), D("k"), D(tooLarge)));
    EXPECT_EQ(page, EmptyPage()) << "a refused put changes nothing";

    std::string largest(1017, 'v');
    ASSERT_TRUE(PagePut(page.data(), D("k"), D(largest)));
    // With 1 + 1017 bytes stored, the table ends at byte 6 where the data begin, so even a pair of
    // no bytes lacks room for its offsets.
    EXPECT_FALSE(PageHasRoom(page.data(), 0));
    EXPECT_EQ(S(PageGet(page.data(), D("k"))), largest);
    EXPECT_TRUE(PageCheck(page.data()));
}

TEST(PageRoom, EachPairCostsItsBytesAndTwoOffsets)
{
    std::string page = PageWith({{"key", "value"}});
    // The stored pair costs 3 + 5 bytes and 4 bytes of offsets, so 1006 bytes still fit and 1007
    // do not.
    EXPECT_TRUE(PageHasRoom(page.data(), 1018 - 8 - 4));
    EXPECT_FALSE(PageHasRoom(page.data(), 1018 - 8 - 4 + 1));
}

TEST(PagePut, WritesTheClassicLayout)
{
    std::string page = PageWith({{"a", "1"}, {"bc", ""}, {"d", "xyz"}});

    std::string expected = EmptyPage();
    // The count, then key start and value start of each pair: "a" at 1023 and "1" at 1022, "bc" at
    // 1020 with its empty value at the same offset, "d" at 1019 and "xyz" at 1016.
    const int offsets[] = {6, 1023, 1022, 1020, 1020, 1019, 1016};
    for (size_t i = 0; i < std::size(offsets); i++) {
        SetEntry(expected, i, offsets[i]);
    }
    // Read upwards, the stored bytes show the last pair first and the value before its key.
    expected.replace(1016, 8, "xyzdbc1a");
    EXPECT_EQ(page, expected);
    /* Spot-check the byte order of one entry: 1023 = 0x03FF, low byte first. */
    EXPECT_EQ(page.substr(2, 2), std::string("\xFF\x03", 2));
}

TEST(PageFind, MatchesExactKeysOnly)
{
    std::string zeroKey("a\0b", 3);
    // "a", "ab" and "abc" are prefixes of one another and one key holds a zero byte, so a match
    // needs both equal length and equal bytes.
    std::string page = PageWith({{"ab", "1"}, {"abc", "2"}, {"a", ""}, {zeroKey, "z"}, {"\xFF\x80", "hi"}});
    const char *p = page.data();

    // The result is the table entry of the key's offset, hence 1, 3 and 5 for the first three
    // pairs.
    EXPECT_EQ(PageFind(p, EntryOf(page, 0), "ab", 2), 1);
    EXPECT_EQ(PageFind(p, EntryOf(page, 0), "abc", 3), 3);
    EXPECT_EQ(PageFind(p, EntryOf(page, 0), "a", 1), 5);
    EXPECT_EQ(S(PageGet(p, D("ab"))), "1");
    EXPECT_EQ(S(PageGet(p, D("abc"))), "2");
    EXPECT_EQ(S(PageGet(p, D(zeroKey))), "z");
    EXPECT_EQ(S(PageGet(p, D("\xFF\x80"))), "hi");

    Datum empty = PageGet(p, D("a"));
    EXPECT_NE(empty.bytes, nullptr) << "a found empty value is not the empty datum";
    EXPECT_EQ(empty.size, 0);

    for (const char *absent : {"b", "abcd", "A", "\xFF"}) {
        EXPECT_EQ(PageGet(p, D(absent)).bytes, nullptr) << absent;
        EXPECT_FALSE(PageContains(p, D(absent))) << absent;
    }
    EXPECT_TRUE(PageContains(p, D("abc")));

    std::string blank = EmptyPage();
    EXPECT_EQ(PageGet(blank.data(), D("ab")).bytes, nullptr);
    EXPECT_FALSE(PageContains(blank.data(), D("ab")));
}

TEST(PageDelete, CompactsThePageAroundTheHole)
{
    // Sizes differ so that a wrong shift shows. The pairs take 12, 8 and 15 bytes; when QQ goes,
    // the pair RRR moves up by 8, its key start from 1001 to 1009 and its value start from 989 to
    // 997.
    const Pair p{"P", "first value"}, q{"QQ", "second"}, r{"RRR", "third value!"};
    struct {
        const char *name;
        std::vector<Pair> before;
        std::string deleted;
        std::vector<Pair> after;
    } cases[] = {
        {"middle", {p, q, r}, "QQ", {p, r}},
        {"first", {p, q, r}, "P", {q, r}},
        {"last", {p, q, r}, "RRR", {p, q}},
        {"only", {p}, "P", {}},
    };
    for (const auto &c : cases) {
        std::string page = PageWith(c.before);
        ASSERT_TRUE(PageDelete(page.data(), D(c.deleted))) << c.name;
        std::string fresh = PageWith(c.after);
        // The result must equal a page that never held the pair. Only the used parts are compared,
        // because deletion may leave old bytes in the free space.
        EXPECT_EQ(UsedParts(page), UsedParts(fresh)) << c.name;
        EXPECT_TRUE(PageCheck(page.data())) << c.name;
        for (const auto &[key, value] : c.after) {
            EXPECT_EQ(S(PageGet(page.data(), D(key))), value) << c.name;
        }
        EXPECT_FALSE(PageContains(page.data(), D(c.deleted))) << c.name;
    }
}

TEST(PageDelete, LastPairOnlyLowersTheCount)
{
    std::string page = PageWith({{"P", "1"}, {"Q", "2"}});
    std::string before = page;
    ASSERT_TRUE(PageDelete(page.data(), D("Q")));
    // The count drops from 4 to 2. The comparison from byte 2 on then covers the old offsets as
    // well as the old data.
    EXPECT_EQ(EntryOf(page, 0), 2);
    EXPECT_EQ(page.substr(2), before.substr(2)) << "the freed bytes stay as they were";
}

TEST(PageDelete, AbsentKeyChangesNothing)
{
    std::string page = PageWith({{"P", "1"}});
    std::string before = page;
    EXPECT_FALSE(PageDelete(page.data(), D("Q")));
    EXPECT_FALSE(PageDelete(page.data(), D("PP")));
    EXPECT_EQ(page, before);

    std::string blank = EmptyPage();
    EXPECT_FALSE(PageDelete(blank.data(), D("P")));
}

TEST(PageNthKey, CountsPairsFromOne)
{
    std::string page = PageWith({{"first", "1"}, {"second", "2"}});
    EXPECT_EQ(S(PageNthKey(page.data(), 1)), "first");
    EXPECT_EQ(S(PageNthKey(page.data(), 2)), "second");
    // Twice 1 << 30 no longer fits an int, so this position also tests that the range check comes
    // before any doubling.
    for (int k : {0, -1, 3, 1000, 1 << 30}) {
        EXPECT_EQ(PageNthKey(page.data(), k).bytes, nullptr) << k;
    }
    std::string blank = EmptyPage();
    EXPECT_EQ(PageNthKey(blank.data(), 1).bytes, nullptr);
}

TEST(PageSplit, MovesExactlyThePairsWhoseHashHasTheBit)
{
    std::vector<Pair> pairs;
    std::string full = EmptyPage();
    // The longest pair made here has 5 + 8 bytes, below the 16 asked for, so the put in the loop
    // cannot fail.
    for (int i = 0; PageHasRoom(full.data(), 16); i++) {
        Pair pair{"key" + std::to_string(i), "value" + std::to_string(i * 7)};
        pairs.push_back(pair);
        PagePut(full.data(), D(pair.first), D(pair.second));
    }
    for (int bit = 0; bit < 32; bit++) {
        uint32_t splitBit = UINT32_C(1) << bit;
        std::vector<Pair> kept, moved;
        for (const auto &pair : pairs) {
            (Hash(pair.first) & splitBit ? moved : kept).push_back(pair);
        }
        // The new page starts filled with 'x' to show that the split sets all of it rather than
        // relying on a zeroed buffer.
        std::string page = full, newPage(PAGE_SIZE, 'x');
        PageSplit(page.data(), newPage.data(), splitBit);
        // PageWith puts the pairs in their old order, so the comparison also demands that both
        // halves keep that order.
        EXPECT_EQ(UsedParts(page), UsedParts(PageWith(kept))) << "bit " << bit;
        EXPECT_EQ(UsedParts(newPage), UsedParts(PageWith(moved))) << "bit " << bit;
        for (const std::string *half : {&page, &newPage}) {
            std::string gap = FreeSpace(*half);
            EXPECT_EQ(gap, std::string(gap.size(), '\0')) << "the split leaves zeros in the free space";
        }
    }
}

TEST(PageCheck, AcceptsEveryPageThePutsProduce)
{
    EXPECT_TRUE(PageCheck(EmptyPage().data()));
    std::string page = EmptyPage();
    // PagePut does not look for an equal key, so the same pair goes in until the page is full.
    while (PagePut(page.data(), D("k"), D(""))) {
        ASSERT_TRUE(PageCheck(page.data()));
    }
    EXPECT_EQ(EntryOf(page, 0), 2 * 204) << "1022 bytes hold 204 pairs of 1 + 4 bytes";
}

TEST(PageCheck, RejectsDamagedPages)
{
    // The entries are 4, 1021, 1016, 1014 and 1012, and the table ends at byte 10. The cases each
    // break one rule: an even count that is not negative, a table that stays clear of the data,
    // and offsets that do not rise from entry to entry or pass 1024.
    const std::string valid = PageWith({{"key", "value"}, {"k2", "v2"}});
    ASSERT_TRUE(PageCheck(valid.data()));
    struct {
        const char *name;
        size_t entry;
        int value;
    } cases[] = {
        {"negative count", 0, -2},
        {"odd count", 0, 3},
        {"count past the page end", 0, 512},
        {"count whose table overlaps the data", 0, 510},
        {"key start past the page end", 1, 1025},
        {"value start above its key start", 2, 1022},
        {"second key above the first value", 3, 1020},
        {"negative offset", 4, -8},
        {"value inside the offset table", 4, 6},
    };
    for (const auto &c : cases) {
        std::string page = valid;
        SetEntry(page, c.entry, c.value);
        EXPECT_FALSE(PageCheck(page.data())) << c.name;
    }
    EXPECT_FALSE(PageCheck(std::string(PAGE_SIZE, '\xFF').data())) << "all bits set";
}

/* Random puts and deletes against a list of pairs in storage order: the
 * page must hold exactly the listed pairs, in order, with the room the
 * list predicts, and always pass the check. */
/* The offsets are checked several at a time: a rise must be seen in every
 * position of a long offset table, while equal neighbours (empty values)
 * stay valid. */
TEST(PageCheck, FindsARiseAtEveryEntryOfALongTable)
{
    std::vector<Pair> pairs;
    for (int i = 0; i < 13; i++) {
        pairs.push_back({"key" + std::to_string(i), i % 3 == 0 ? "" : "value"});
    }
    const std::string valid = PageWith(pairs);
    ASSERT_TRUE(PageCheck(valid.data())) << "empty values give equal neighbours";
    int n = EntryOf(valid, 0);
    // Entry 1 follows the count, not an offset, so the loop begins at 2. One more than the entry
    // before is the smallest possible rise.
    for (int i = 2; i <= n; i++) {
        std::string page = valid;
        SetEntry(page, static_cast<size_t>(i), EntryOf(valid, static_cast<size_t>(i - 1)) + 1);
        EXPECT_FALSE(PageCheck(page.data())) << "entry " << i;
    }
}

TEST(Page, RandomOperationsMatchAModel)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(1234);
    std::string page = EmptyPage();
    std::vector<Pair> model;
    for (int step = 0; step < 20000; step++) {
        int used = 0;
        for (const auto &[key, value] : model) {
            used += static_cast<int>(key.size() + value.size()) + 4;
        }
        // The model predicts the room from its own list: the page less the 2-byte count, and 4
        // bytes of offsets for each pair.
        int room = PAGE_SIZE - 2 - used;
        if (random() % 3 != 0 || model.empty()) {
            // With just 50 possible keys, duplicates arise often; PagePut stores them as further
            // pairs, and the model lists them likewise.
            std::string key = "k" + std::to_string(random() % 50);
            std::string value(random() % 120, static_cast<char>('a' + step % 26));
            bool fits = static_cast<int>(key.size() + value.size()) + 4 <= room;
            ASSERT_EQ(PageHasRoom(page.data(), static_cast<int>(key.size() + value.size())), fits);
            ASSERT_EQ(PagePut(page.data(), D(key), D(value)), fits);
            if (fits) {
                model.emplace_back(key, value);
            }
        } else {
            size_t victim = random() % model.size();
            std::string key = model[victim].first;
            ASSERT_TRUE(PageDelete(page.data(), D(key)));
            /* The first pair with that key goes. */
            for (size_t i = 0; i < model.size(); i++) {
                if (model[i].first == key) {
                    model.erase(model.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        ASSERT_TRUE(PageCheck(page.data()));
        std::vector<std::string> keys;
        for (const auto &pair : model) {
            keys.push_back(pair.first);
        }
        ASSERT_EQ(KeysInOrder(page), keys);
        // A lookup reaches the first pair with a key, so later duplicates in the model are skipped
        // here; KeysInOrder has already checked that they are present.
        std::set<std::string> seen;
        for (const auto &[key, value] : model) {
            if (seen.insert(key).second) {
                ASSERT_EQ(S(PageGet(page.data(), D(key))), value) << "the first pair with a key wins";
            }
        }
    }
}
