/*
 * format_test.cpp --
 *
 *	The file format byte for byte: database images laid out by hand from
 *	the format rules (page offsets, packed items, directory bits) are read
 *	back, and the files the engine writes for known pairs are compared
 *	with such images.
 */

#include <utility>
#include <vector>

#include "test_support.h"

using namespace sdbmtest;

namespace {

using Pair = std::pair<std::string, std::string>;

void Put16(std::string &bytes, size_t at, size_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

/* A page image laid out from the rules alone: items packed downwards from
 * the page end, key above value, offsets little-endian after the count. */
std::string HandPage(const std::vector<Pair> &pairs)
{
    std::string page(PAGE_SIZE, '\0');
    size_t end = PAGE_SIZE;
    std::vector<size_t> offsets;
    for (const auto &[key, value] : pairs) {
        size_t keyStart = end - key.size();
        size_t valueStart = keyStart - value.size();
        page.replace(keyStart, key.size(), key);
        page.replace(valueStart, value.size(), value);
        offsets.push_back(keyStart);
        offsets.push_back(valueStart);
        end = valueStart;
    }
    Put16(page, 0, offsets.size());
    for (size_t i = 0; i < offsets.size(); i++) {
        Put16(page, 2 * (i + 1), offsets[i]);
    }
    return page;
}

/* The first `count` keys "<prefix><n>" whose hash masked by `mask` is `low`. */
std::vector<std::string> KeysWithLowBits(uint32_t mask, uint32_t low, size_t count, const std::string &prefix)
{
    std::vector<std::string> keys;
    for (int n = 0; keys.size() < count; n++) {
        std::string key = prefix + std::to_string(n);
        if ((Hash(key) & mask) == low) {
            keys.push_back(key);
        }
    }
    return keys;
}

class FormatTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir / "db";
    std::string dirPath = base + ".dir";
    std::string pagPath = base + ".pag";
};

}  // namespace

/*
 * A database whose root page was split by hash bit 0 and whose page 1 was
 * split again by bit 1: directory bits 0 and 2, pages 0, 1 and 3 (page 2
 * is never reached and is zeros, as other writers leave it).
 */
TEST_F(FormatTest, HandBuiltDatabaseReadsBack)
{
    std::vector<std::string> page0Keys = KeysWithLowBits(1, 0, 3, "even");
    std::vector<std::string> page1Keys = KeysWithLowBits(3, 1, 2, "one");
    std::vector<std::string> page3Keys = KeysWithLowBits(3, 3, 2, "three");
    auto pairsOf = [](const std::vector<std::string> &keys) {
        std::vector<Pair> pairs;
        for (const auto &key : keys) {
            pairs.emplace_back(key, "value of " + key);
        }
        return pairs;
    };
    const std::string pages = HandPage(pairsOf(page0Keys)) + HandPage(pairsOf(page1Keys))
        + std::string(PAGE_SIZE, '\0') + HandPage(pairsOf(page3Keys));

    std::string fullBlock(DIR_BLOCK_SIZE, '\0');
    fullBlock[0] = 0x05;
    for (const std::string &directory : {fullBlock, std::string("\x05")}) {
        WriteFile(dirPath, directory);
        WriteFile(pagPath, pages);
        DatabasePtr db = Open(base, O_RDONLY);
        ASSERT_TRUE(db);

        std::vector<std::string> expectedOrder;
        for (const auto *keys : {&page0Keys, &page1Keys, &page3Keys}) {
            for (const auto &key : *keys) {
                EXPECT_EQ(Fetch(db.get(), key), "value of " + key);
                expectedOrder.push_back(key);
            }
        }
        std::vector<std::string> order;
        for (Datum key = DatabaseFirstKey(db.get()); key.bytes != nullptr; key = DatabaseNextKey(db.get())) {
            order.push_back(S(key));
        }
        EXPECT_EQ(order, expectedOrder) << "page order, then storage order";

        for (const auto &absent : {KeysWithLowBits(3, 2, 1, "two")[0], KeysWithLowBits(3, 3, 1, "x")[0]}) {
            EXPECT_EQ(Fetch(db.get(), absent), "<absent>") << absent;
        }
        EXPECT_EQ(ReadFile(pagPath), pages) << "reading writes nothing";
    }
}

TEST_F(FormatTest, WrittenFilesMatchHandBuiltImages)
{
    {
        DatabasePtr db = Open(base);
        for (const auto &[key, value] : std::vector<Pair>{{"a", "1"}, {"bc", ""}, {"d", "xyz"}}) {
            ASSERT_EQ(DatabaseStore(db.get(), D(key), D(value), STORE_INSERT), 0);
        }
    }
    EXPECT_EQ(ReadFile(pagPath), HandPage({{"a", "1"}, {"bc", ""}, {"d", "xyz"}}));
    EXPECT_EQ(ReadFile(dirPath), "");

    /* Two 400-byte values fill page 0; the third splits it by bit 0. */
    std::filesystem::remove(pagPath);
    std::vector<std::string> even = KeysWithLowBits(3, 0, 2, "x");  /* bits 0 and 1 clear */
    std::vector<std::string> odd = KeysWithLowBits(1, 1, 2, "y");
    const std::string value(400, '=');
    DatabasePtr db = Open(base);
    for (const auto &key : {even[0], odd[0], even[1]}) {
        ASSERT_EQ(DatabaseStore(db.get(), D(key), D(value + key), STORE_INSERT), 0);
    }
    std::string splitDirectory(DIR_BLOCK_SIZE, '\0');
    splitDirectory[0] = 0x01;
    EXPECT_EQ(ReadFile(dirPath), splitDirectory);
    EXPECT_EQ(ReadFile(pagPath), HandPage({{even[0], value + even[0]}, {even[1], value + even[1]}})
                                     + HandPage({{odd[0], value + odd[0]}}));

    /* Page 0 is full again; a key for it with hash bit 1 set splits it by
     * bit 1 and gets page 2 for itself. */
    std::string evenHigh = KeysWithLowBits(3, 2, 1, "w")[0];
    ASSERT_EQ(DatabaseStore(db.get(), D(odd[1]), D(value + odd[1]), STORE_INSERT), 0);
    ASSERT_EQ(DatabaseStore(db.get(), D(evenHigh), D(value + evenHigh), STORE_INSERT), 0);
    splitDirectory[0] = 0x03;  /* bits 0 and 1: the root and its even child */
    EXPECT_EQ(ReadFile(dirPath), splitDirectory);
    EXPECT_EQ(ReadFile(pagPath), HandPage({{even[0], value + even[0]}, {even[1], value + even[1]}})
                                     + HandPage({{odd[0], value + odd[0]}, {odd[1], value + odd[1]}})
                                     + HandPage({{evenHigh, value + evenHigh}}));
}
