/*
 * pair.cpp --
 *
 *	The key hash and the operations on one page: room test, insertion,
 *	lookup, deletion with compaction, access by position, the split of a
 *	page by one hash bit and the validity check of a page read from disk.
 *
 *	Every function except PageCheck assumes a valid page: one built by
 *	these functions or one that PageCheck accepted.  On such a page every
 *	offset lies between the end of the offset array and PAGE_SIZE, so no
 *	access can leave the page.
 */

#include "pair.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/* Offsets are stored little-endian whatever the host, so files move freely
 * between machines.  They are read through memcpy, which also avoids
 * unaligned access; on a little-endian host that is one 16-bit load. */
int Entry(const char *page, int i)
{
    uint16_t raw;
    std::memcpy(&raw, page + 2 * i, sizeof raw);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    raw = static_cast<uint16_t>(raw >> 8 | raw << 8);
#endif
    return static_cast<int16_t>(raw);
}

void SetEntry(char *page, int i, int value)
{
    unsigned char *b = reinterpret_cast<unsigned char *>(page) + 2 * i;
    b[0] = static_cast<unsigned char>(value & 0xFF);
    b[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

/* The lowest byte in use: the start of the last value, or the page end. */
int LowestStored(const char *page)
{
    int n = Entry(page, 0);
    return n > 0 ? Entry(page, n) : PAGE_SIZE;
}

/* Key and value of the pair whose key offset is entry i; `end` is where the
 * key ends (PAGE_SIZE for the first pair, else the previous value start). */
Datum KeyAt(const char *page, int i, int end)
{
    int start = Entry(page, i);
    return {page + start, end - start};
}

Datum ValueAt(const char *page, int i)
{
    int start = Entry(page, i + 1);
    return {page + start, Entry(page, i) - start};
}

template <typename Word>
Word LoadWord(const char *bytes)
{
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

/*
 * PageFind for keys of at least one Word: a key ends where the item
 * before it starts, so its last Word is read without its start offset.
 * Most keys on a page have the searched key's length, and keys tend to
 * differ in their last bytes (counters, suffixes), so that Word is
 * compared first; the first Word settles keys of up to two Words.
 */
template <typename Word>
int FindByLastWord(const char *page, int n, const char *key, int keyLength)
{
    constexpr int size = sizeof(Word);
    const Word last = LoadWord<Word>(key + keyLength - size);
    const Word first = LoadWord<Word>(key);
    int end = PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        if (end >= size && LoadWord<Word>(page + end - size) == last) {
            int start = Entry(page, i);
            if (end - start == keyLength && LoadWord<Word>(page + start) == first
                    && (keyLength <= 2 * size
                        || std::memcmp(page + start + size, key + size,
                                       static_cast<size_t>(keyLength - 2 * size)) == 0)) {
                return i;
            }
        }
        end = Entry(page, i + 1);
    }
    return 0;
}

int FindShortKey(const char *page, int n, const char *key, int keyLength)
{
    int end = PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        int start = Entry(page, i);
        if (end - start == keyLength
                && (keyLength == 0 || std::memcmp(page + start, key, static_cast<size_t>(keyLength)) == 0)) {
            return i;
        }
        end = Entry(page, i + 1);
    }
    return 0;
}

void CopyBytes(char *to, Datum from)
{
    if (from.size > 0) {
        std::memcpy(to, from.bytes, static_cast<size_t>(from.size));
    }
}

/*
 * Whether any of the entries 2 .. n is above the entry before it.  Every
 * page read is checked, so this runs on every operation: eight neighbour
 * pairs at a time where the processor has 16-byte vectors (whose lanes
 * are little-endian, as the entries are), the last eight overlapping the
 * ones before so that no pair is left to test one by one.
 */
#if defined(__SSE2__)
bool RiseInEight(const char *page, int i)
{
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(page + 2 * i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(page + 2 * i + 2));
    return _mm_movemask_epi8(_mm_cmpgt_epi16(next, here)) != 0;
}
#endif

bool AnyEntryRises(const char *page, int n)
{
#if defined(__SSE2__)
    if (n > 8) {
        for (int i = 1; i + 8 < n; i += 8) {
            if (RiseInEight(page, i)) {
                return true;
            }
        }
        return RiseInEight(page, n - 8);
    }
#endif
    int rises = 0;
    for (int i = 1; i < n; i++) {
        rises |= Entry(page, i + 1) > Entry(page, i);
    }
    return rises != 0;
}

/* A key byte taken as a signed 8-bit value: a copy, not a conversion,
 * whatever char's signedness. */
uint32_t SignedByte(const char *byte)
{
    int8_t value;
    std::memcpy(&value, byte, 1);
    return static_cast<uint32_t>(value);
}

}  // namespace

/*
 * Multiply-and-add over the key bytes, each byte taken as a signed 8-bit
 * value; the arithmetic wraps modulo 2^32.  Four bytes at a time, with
 * the powers of the multiplier: the same sum in fewer dependent steps
 * (every operation hashes keys, the proof that a page is whole several).
 */
uint32_t HashKey(const char *bytes, int length)
{
    constexpr uint32_t m1 = 65599u, m2 = m1 * m1, m3 = m2 * m1, m4 = m3 * m1;
    uint32_t hash = 0;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        hash = hash * m4 + SignedByte(bytes + i) * m3 + SignedByte(bytes + i + 1) * m2
               + SignedByte(bytes + i + 2) * m1 + SignedByte(bytes + i + 3);
    }
    for (; i < length; i++) {
        hash = hash * m1 + SignedByte(bytes + i);
    }
    return hash;
}

/* Room for `need` bytes of key and value plus their two offset entries. */
bool PageHasRoom(const char *page, int need)
{
    int n = Entry(page, 0);
    int freeBytes = LowestStored(page) - 2 * (n + 1);
    return need >= 0 && need + 4 <= freeBytes;
}

/*
 * Appends a pair below the lowest stored byte, key above value.  Refuses
 * (and changes nothing) when the page has no room, so a careless caller
 * cannot write past the offset array.
 */
bool PagePut(char *page, Datum key, Datum value)
{
    if (key.size < 0 || value.size < 0 || !PageHasRoom(page, key.size + value.size)) {
        return false;
    }
    int n = Entry(page, 0);
    int keyStart = LowestStored(page) - key.size;
    int valueStart = keyStart - value.size;
    CopyBytes(page + keyStart, key);
    CopyBytes(page + valueStart, value);
    SetEntry(page, n + 1, keyStart);
    SetEntry(page, n + 2, valueStart);
    SetEntry(page, 0, n + 2);
    return true;
}

/* The offset index (odd) of the first pair with exactly this key, or 0. */
int PageFind(const char *page, int n, const char *key, int keyLength)
{
    if (keyLength >= 8) {
        return FindByLastWord<uint64_t>(page, n, key, keyLength);
    }
    if (keyLength >= 4) {
        return FindByLastWord<uint32_t>(page, n, key, keyLength);
    }
    return FindShortKey(page, n, key, keyLength);
}

int PageFindKey(const char *page, Datum key)
{
    int n = Entry(page, 0);
    return n > 0 ? PageFind(page, n, key.bytes, key.size) : 0;
}

Datum PageValueAt(const char *page, int i)
{
    return ValueAt(page, i);
}

bool PageContains(const char *page, Datum key)
{
    return PageFindKey(page, key) > 0;
}

/* The key of the k-th pair in storage order, counting from 1. */
Datum PageNthKey(const char *page, int k)
{
    int n = Entry(page, 0);
    if (k < 1 || k > n / 2) {
        return EMPTY_DATUM;
    }
    int j = 2 * k - 1;
    return KeyAt(page, j, j > 1 ? Entry(page, j - 1) : PAGE_SIZE);
}

/*
 * Removes a pair and closes the hole it leaves: the bytes of all later
 * pairs move up by the size of the removed pair and their offsets move
 * down two entries, so the free space stays one contiguous gap.
 */
void PageDeleteAt(char *page, int i)
{
    int n = Entry(page, 0);
    if (i < n - 1) {
        int valueStart = Entry(page, i + 1);
        int end = i == 1 ? PAGE_SIZE : Entry(page, i - 1);
        int gap = end - valueStart;
        int lowest = Entry(page, n);
        std::memmove(page + lowest + gap, page + lowest, static_cast<size_t>(valueStart - lowest));
        for (int k = i; k <= n - 2; k++) {
            SetEntry(page, k, Entry(page, k + 2) + gap);
        }
    }
    SetEntry(page, 0, n - 2);
}

/*
 * Re-packs the pairs of `page` into two pages: those whose key hash has
 * `splitBit` set go to `newPage`, the others stay.  Storage order is kept
 * on both sides.  Both halves of a valid page always fit.
 */
void PageSplit(char *page, char *newPage, uint32_t splitBit)
{
    char old[PAGE_SIZE];
    std::memcpy(old, page, PAGE_SIZE);
    std::memset(page, 0, PAGE_SIZE);
    std::memset(newPage, 0, PAGE_SIZE);

    int n = Entry(old, 0);
    int end = PAGE_SIZE;
    for (int i = 1; i < n; i += 2) {
        Datum key = KeyAt(old, i, end);
        Datum value = ValueAt(old, i);
        bool moves = (HashKey(key.bytes, key.size) & splitBit) != 0;
        PagePut(moves ? newPage : page, key, value);
        end = Entry(old, i + 1);
    }
}

/*
 * Accepts exactly the pages the functions above can produce, so that they
 * may trust every offset: an even count whose entries fit in the page, and
 * items that lie in order between the offset array and the page end.
 * Each item ends where the one before it starts, so that is the same as
 * offsets that never rise from one entry to the next, the first at most
 * the page end and the last at least the end of the offset array.
 */
bool PageCheck(const char *page)
{
    int n = Entry(page, 0);
    int tableEnd = 2 * (n + 1);
    if (n < 0 || n % 2 != 0 || tableEnd > PAGE_SIZE) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    return !AnyEntryRises(page, n) && Entry(page, 1) <= PAGE_SIZE && Entry(page, n) >= tableEnd;
}
