/*
 * pair.h --
 *
 *	The page of the hashed key/value store: the key hash, the layout of
 *	one 1024-byte page and the operations on a page held in memory.  The
 *	database layer (sdbm.h) reads pages from the page file, checks them
 *	with PageCheck and then works on them only through these functions.
 *
 *	A page is an array of 16-bit little-endian offsets laid over its
 *	bytes.  Entry 0 counts the offset entries in use (two per pair);
 *	entries 2i+1 and 2i+2 are the start offsets of key i and value i.
 *	Key and value bytes are packed from the end of the page downwards, in
 *	insertion order, so each item ends where the one before it starts.
 */

#ifndef EKVAR_STORE_PAIR_H
#define EKVAR_STORE_PAIR_H

#include <cstdint>
#include <cstring>

constexpr int PAGE_SIZE = 1024;

/*
 * A byte string that is not owned: a key or value handed in by a caller,
 * or one that points into a page.  The empty datum {nullptr, 0} means "no
 * such item"; a found item of zero length still has a non-null pointer.
 */
struct Datum {
    const char *bytes;
    int size;
};

constexpr Datum EMPTY_DATUM = {nullptr, 0};

/* Offset entry i of a page.  Offsets are stored little-endian whatever the
 * host, so files move freely between machines; read through memcpy, which
 * also avoids unaligned access, on a little-endian host one 16-bit load. */
inline int PageEntry(const char *page, int i)
{
    uint16_t raw;
    std::memcpy(&raw, page + 2 * i, sizeof raw);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    raw = static_cast<uint16_t>(raw >> 8 | raw << 8);
#endif
    return static_cast<int16_t>(raw);
}

/* The keys of a valid page in storage order, as PageNthKey gives them one
 * by one, for the loops over all of them: each step reads two entries. */
class PageKeys {
public:
    explicit PageKeys(const char *page) : page_(page), count_(PageEntry(page, 0)) {}

    /* The next key; false after the last. */
    bool Next(Datum *key)
    {
        if (index_ >= count_) {
            return false;
        }
        int start = PageEntry(page_, index_);
        *key = {page_ + start, end_ - start};
        end_ = PageEntry(page_, index_ + 1);
        index_ += 2;
        return true;
    }

private:
    const char *page_;
    int count_;
    int index_ = 1;        /* offset index of the next key */
    int end_ = PAGE_SIZE;  /* where the next key ends */
};

uint32_t HashKey(const char *bytes, int length);

bool  PageHasRoom(const char *page, int need);
bool  PagePut(char *page, Datum key, Datum value);
/* A pair is found once and then reached by its offset index: the odd
 * index of its key's offset entry, as PageFind and PageFindKey return it
 * (0 when the key is absent). */
int   PageFind(const char *page, int n, const char *key, int keyLength);
int   PageFindKey(const char *page, Datum key);
Datum PageValueAt(const char *page, int i);
bool  PageContains(const char *page, Datum key);
Datum PageNthKey(const char *page, int k);
void  PageDeleteAt(char *page, int i);   /* i: a found pair's index */
void  PageSplit(char *page, char *newPage, uint32_t splitBit);
bool  PageCheck(const char *page);

#endif /* EKVAR_STORE_PAIR_H */
