/*
 * sdbm.cpp --
 *
 *	The database proper: opening the two files, locating the page of a
 *	key through the directory trie, fetch, store with page splitting,
 *	delete, and iteration over all keys.
 *
 *	The directory is a binary trie over the key hash, stored as a bitmap.
 *	Bit 0 is the root; a set bit d means the page reached at node d has
 *	been split, and its children are 2d+1 (next hash bit 0) and 2d+2
 *	(next hash bit 1).  At depth h the walk examines hash bit h, and the
 *	key's page is the hash masked to its low h bits.
 *
 *	A failed store or delete changes nothing: it builds its new pages
 *	aside and adopts them only once they are on disk.  A store that needs
 *	splits works them out in memory and writes nothing until it knows the
 *	pair will fit; its writes keep every pair reachable after each single
 *	write, and a write that fails part-way has the earlier ones undone.
 *
 *	A split cannot change both files at once, so a writer killed between
 *	its writes leaves pairs twice: on the new pages and on the old page,
 *	or on new pages that no directory bit reaches yet.  Only one copy is
 *	where the directory sends the key, and only that one counts: lookups
 *	go there anyway, the iteration lists a pair only on the page its key
 *	belongs to, and the next write of a page drops what it holds for
 *	other pages.  A split sets the bits of the new leaves' nodes clear
 *	before it sets its own, so bits that a killed split set below a node
 *	that it never marked cannot send keys astray later.
 *
 *	Every shared operation runs under an advisory lock of the directory
 *	file and works from what the files hold at that moment.  The page is
 *	read again.  The directory blocks stay cached: a walk through the
 *	cached trie can only be wrong by ending at a node that another handle
 *	has split meanwhile.  The page reached mostly shows that its node is
 *	whole (see PageProvesWhole); otherwise the bit where the walk ends is
 *	read from the file, and when that one is set now the directory is
 *	read again.  The directory is read again, all of it, before a split
 *	writes it, so that a split never writes back another handle's bits
 *	as they were and no walk mixes blocks of different ages.  Two handles
 *	on the same files, in one process or in two, thus never work from a
 *	directory that the other has split meanwhile, which would send pairs
 *	where lookups never find them.
 *
 *	An exclusive handle, and a shared one during a batch, holds the
 *	directory's exclusive lock throughout: its cached directory and the
 *	pages it has read or written are the files' own, so an operation reads
 *	nothing and writes its pages through.
 */

#include "sdbm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#ifndef O_BINARY
#define O_BINARY 0
#endif

static_assert(sizeof(off_t) >= 8, "page offsets need 64-bit file offsets");

namespace {

constexpr char SPLIT_FAILURE_MESSAGE[] = "sdbm: cannot insert after SPLTMAX attempts.\n";

/* ---- File access ---------------------------------------------------- */

/*
 * Reads `size` bytes at `offset`, retrying short reads.  Bytes beyond the
 * end of the file read as zeros.  Returns the number of bytes the file
 * held there, or -1 with errno.
 */
ssize_t ReadAt(int fd, int64_t offset, void *buffer, size_t size)
{
    char *bytes = static_cast<char *>(buffer);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    if (got < size) {
        std::memset(bytes + got, 0, size - got);
    }
    return static_cast<ssize_t>(got);
}

/* Writes all `size` bytes at `offset`; 0, or -1 with errno. */
int WriteAt(int fd, int64_t offset, const void *buffer, size_t size)
{
    const char *bytes = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

/* The cache slot of a page, made on first use; null without memory. */
char *CacheSlot(Database *db, int64_t page)
{
    try {
        auto &slot = db->pageCache[page];
        if (!slot) {
            if (db->pageCache.size() > PAGE_CACHE_LIMIT) {
                db->pageCache.clear();
                return CacheSlot(db, page);
            }
            slot.reset(new char[PAGE_SIZE]);
        }
        return slot.get();
    } catch (const std::bad_alloc &) {
        db->pageCache.clear();
        return nullptr;
    }
}

void RememberPage(Database *db, int64_t page, const char *bytes)
{
    if (char *slot = CacheSlot(db, page)) {
        std::memcpy(slot, bytes, PAGE_SIZE);
    }
}

int WritePage(Database *db, int64_t page, const char *bytes)
{
    db->pagesWritten++;
    if (WriteAt(db->pageFile, page * PAGE_SIZE, bytes, PAGE_SIZE) < 0) {
        /* What the file holds there now is unknown. */
        db->pageCache.erase(page);
        return -1;
    }
    if (IsTrusted(db)) {
        RememberPage(db, page, bytes);
        db->pageFileSize = std::max(db->pageFileSize, (page + 1) * PAGE_SIZE);
    }
    return 0;
}

/* A trusted handle's page from its cache, or from the file past whose end
 * it reads as empty; false when the file must be asked. */
bool ReadKnownPage(Database *db, int64_t page, ssize_t *got)
{
    auto cached = db->pageCache.find(page);
    if (cached != db->pageCache.end()) {
        std::memcpy(db->pageBuffer, cached->second.get(), PAGE_SIZE);
        *got = PAGE_SIZE;
        return true;
    }
    if (db->pageFileSize >= 0 && page * PAGE_SIZE >= db->pageFileSize) {
        std::memset(db->pageBuffer, 0, PAGE_SIZE);
        *got = 0;
        return true;
    }
    return false;
}

/*
 * Reads a page into the page buffer and checks it.  Returns the number of
 * bytes the file held for it (0 past its end: an empty page), or -1 when
 * the page cannot be read or is damaged; then the buffer holds an empty
 * page and nothing is cached, so the next access reads it again.
 */
ssize_t ReadPage(Database *db, int64_t page)
{
    db->cachedPage = -1;
    db->pageVersion++;
    ssize_t got;
    if (IsTrusted(db) && ReadKnownPage(db, page, &got)) {
        db->cachedPage = page;
        return got;
    }
    got = ReadAt(db->pageFile, page * PAGE_SIZE, db->pageBuffer, PAGE_SIZE);
    if (got < 0 || !PageCheck(db->pageBuffer)) {
        std::memset(db->pageBuffer, 0, PAGE_SIZE);
        return -1;
    }
    if (IsTrusted(db) && got > 0) {
        RememberPage(db, page, db->pageBuffer);
    }
    db->cachedPage = page;
    return got;
}

int LoadPage(Database *db, int64_t page)
{
    return db->cachedPage == page || ReadPage(db, page) >= 0 ? 0 : -1;
}

/* ---- Directory ------------------------------------------------------ */

int64_t DirBitsOfSize(int64_t size);

/* The cached directory changed: walks must be made again. */
void ForgetWalks(Database *db)
{
    std::memset(db->walkMemo, 0, sizeof db->walkMemo);
}

/* Reads directory block `block` into its slot of the cache, which is
 * made on first use.  Kept out of line: DirBlock, which nearly always
 * finds the block cached, stays small enough to inline into the walk. */
[[gnu::noinline]] unsigned char *ReadDirBlock(Database *db, size_t block)
{
    try {
        if (block >= db->dirBlocks.size()) {
            db->dirBlocks.resize(block + 1);
            db->dirBlockValid.resize(block + 1, false);
        }
        if (!db->dirBlocks[block]) {
            db->dirBlocks[block].reset(new unsigned char[DIR_BLOCK_SIZE]);
        }
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    unsigned char *bytes = db->dirBlocks[block].get();
    ForgetWalks(db);
    if (ReadAt(db->dirFile, static_cast<int64_t>(block) * DIR_BLOCK_SIZE, bytes, DIR_BLOCK_SIZE) < 0) {
        return nullptr;
    }
    db->dirBlockValid[block] = true;
    return bytes;
}

/* The directory block that holds bit `bit`, read on first use and again
 * after the directory file changed.  A block that cannot be read stays
 * invalid, so the next use reads it again. */
unsigned char *DirBlock(Database *db, int64_t bit)
{
    size_t block = static_cast<size_t>(bit / DIR_BLOCK_BITS);
    if (block < db->dirBlocks.size() && db->dirBlockValid[block]) {
        return db->dirBlocks[block].get();
    }
    return ReadDirBlock(db, block);
}

/* Drops every cached block and takes the directory's size anew: until
 * the lock is released, the blocks read are the file's.  Blocks are then
 * read as walks reach them, the first block first, so a deeper block is
 * never older than the blocks above it. */
int ReloadDirectory(Database *db)
{
    struct stat dirStat;
    if (fstat(db->dirFile, &dirStat) < 0) {
        return -1;
    }
    std::fill(db->dirBlockValid.begin(), db->dirBlockValid.end(), false);
    ForgetWalks(db);
    db->dirBits = DirBitsOfSize(dirStat.st_size);
    db->dirFresh = true;
    return 0;
}

/* Makes the cached directory the file's for the rest of the operation. */
int EnsureFreshDirectory(Database *db)
{
    return db->dirFresh || IsTrusted(db) ? 0 : ReloadDirectory(db);
}

/* 1 when bit `bit` is set in the file now, 0 when it is clear or beyond
 * the end of the file, -1 when it cannot be read. */
int ReadDirBitFromFile(Database *db, int64_t bit)
{
    unsigned char byte;
    ssize_t got = ReadAt(db->dirFile, bit / 8, &byte, 1);
    if (got < 0) {
        return -1;
    }
    return got == 1 && (byte >> (bit % 8) & 1);
}

/* Sets or clears a bit and writes its block; on failure the block in
 * memory stays as it was.  The directory has been made fresh. */
int WriteDirBit(Database *db, int64_t bit, bool set)
{
    int64_t blockNumber = bit / DIR_BLOCK_BITS;
    unsigned char *block = DirBlock(db, bit);
    if (block == nullptr) {
        return -1;
    }
    unsigned char &byte = block[(bit / 8) % DIR_BLOCK_SIZE];
    unsigned char old = byte;
    unsigned char mask = static_cast<unsigned char>(1 << (bit % 8));
    ForgetWalks(db);
    byte = static_cast<unsigned char>(set ? byte | mask : byte & ~mask);
    if (WriteAt(db->dirFile, blockNumber * DIR_BLOCK_SIZE, block, DIR_BLOCK_SIZE) < 0) {
        byte = old;
        return -1;
    }
    db->dirBits = std::max(db->dirBits, (blockNumber + 1) * DIR_BLOCK_BITS);
    return 0;
}

uint32_t MaskOfDepth(int depth)
{
    return static_cast<uint32_t>((UINT64_C(1) << depth) - 1);
}

/* Whether trie node `node` is marked split in its block, read at `block`. */
bool IsSplit(const unsigned char *block, uint64_t node)
{
    uint64_t bit = node % DIR_BLOCK_BITS;
    return (block[bit / 8] >> (bit % 8)) & 1;
}

/* The first node at depth MAX_DEPTH: a node at depth d lies between
 * 2^d - 1 and 2^(d+1) - 2. */
constexpr uint64_t DEEPEST_FIRST_NODE = (UINT64_C(1) << MAX_DEPTH) - 1;

int DepthOfNode(uint64_t node)
{
    return 63 - __builtin_clzll(node + 1);
}

/*
 * Walks the trie from `node` through the cached directory, up to a node
 * that is not split or to `end`; `hashLeft` holds the hash bits from the
 * node's depth on.  Returns the node reached, or -1 when a directory
 * block cannot be read.
 */
int64_t WalkFrom(Database *db, uint64_t node, uint32_t hashLeft, uint64_t end)
{
    /* Locals rather than fields in the loop: the block's bytes may alias
     * them, which would make every step reload them.  The depth follows
     * from the node, so the steps do not count it. */
    while (node < end) {
        /* The steps within one block need only that block: the upper
         * levels of the trie share the first. */
        const unsigned char *block = DirBlock(db, static_cast<int64_t>(node));
        if (block == nullptr) {
            return -1;
        }
        uint64_t blockEnd = std::min<uint64_t>(end, (node | (DIR_BLOCK_BITS - 1)) + 1);
        while (node < blockEnd && IsSplit(block, node)) {
            node = 2 * node + 1 + (hashLeft & 1);
            hashLeft >>= 1;
        }
        if (node < blockEnd) {
            break;   /* at a node that is not split */
        }
    }
    return static_cast<int64_t>(node);
}

/*
 * Walks the trie for `hash` through the cached directory.  The walk stops
 * at a clear bit, at the end of the directory or at MAX_DEPTH, so it ends
 * on any directory file.  A directory block that cannot be read fails the
 * walk rather than sending the key to a page where it does not belong.
 * The first levels come from the handle's memo of earlier walks.
 */
int WalkDirectory(Database *db, uint32_t hash, int64_t *nodeFound, int *depthFound)
{
    constexpr uint64_t memoEnd = (UINT64_C(1) << WALK_MEMO_DEPTH) - 1;   /* first node at that depth */
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(db->dirBits), DEEPEST_FIRST_NODE);
    uint16_t &memo = db->walkMemo[hash & memoEnd];
    int64_t node = memo - 1;
    if (memo == 0) {
        if ((node = WalkFrom(db, 0, hash, std::min(end, memoEnd))) < 0) {
            return -1;
        }
        memo = static_cast<uint16_t>(node + 1);
    }
    if (static_cast<uint64_t>(node) >= memoEnd
            && (node = WalkFrom(db, static_cast<uint64_t>(node), hash >> WALK_MEMO_DEPTH, end)) < 0) {
        return -1;
    }
    *nodeFound = node;
    *depthFound = DepthOfNode(static_cast<uint64_t>(node));
    return 0;
}

/* The order in which a split that is under way stores the keys it moves:
 * their hashes mixed, so that no order in which keys arrive follows it. */
uint32_t PendingRank(uint32_t hash)
{
    hash ^= hash >> 16;
    hash *= UINT32_C(0x7feb352d);
    hash ^= hash >> 15;
    hash *= UINT32_C(0x846ca68b);
    return hash ^ (hash >> 16);
}

/*
 * Whether a page reached at depth `depth` shows by itself that its node
 * is not split.  A finished split leaves no key with the next hash bit
 * set on the old page.  Before a split marks its node, it rewrites the old
 * page with the keys that leave it first, in the order of their
 * PendingRank (SplitPendingForm), so that pairs left behind by a writer
 * killed after the marking prove nothing either.  Any other page with a
 * key that has the next bit set proves it: the keys with that bit come
 * after a key without it, or out of that order.  Keys arrive in no such
 * order, so the proof is mostly found within the first few keys.
 */
bool PageProvesWhole(const char *page, int depth)
{
    const uint32_t nextBit = UINT32_C(1) << depth;
    PageKeys keys(page);
    Datum key;
    /* The keys with the bit before the first without it: a split under way
     * stores them in rank order.  Their ranks are worked out only from the
     * second on, since most pages prove it before that. */
    uint32_t firstHash = 0, lastRank = 0;
    int leading = 0;
    while (keys.Next(&key)) {
        uint32_t hash = HashKey(key.bytes, key.size);
        if (!(hash & nextBit)) {
            break;
        }
        if (leading == 0) {
            firstHash = hash;
        } else {
            uint32_t rank = PendingRank(hash);
            if (leading == 1) {
                lastRank = PendingRank(firstHash);
            }
            if (rank < lastRank) {
                return true;
            }
            lastRank = rank;
        }
        leading++;
    }
    /* After a key without the bit, any key with it. */
    while (keys.Next(&key)) {
        if (HashKey(key.bytes, key.size) & nextBit) {
            return true;
        }
    }
    return false;
}

int LocatePage(Database *db, uint32_t hash, int64_t node, int depth)
{
    db->currentBit = node;
    db->hashMask = MaskOfDepth(depth);
    return LoadPage(db, hash & db->hashMask);
}

/*
 * Finds the page of the hash `hash` and loads it.  The walk through the
 * cached directory may end at a node that another handle has split since
 * the block was read.  Unless the directory is known to be the file's or
 * the page read shows that it is whole, the bit of that node is read from
 * the file, and when it is set the directory is read again and walked
 * anew.
 */
int FetchPage(Database *db, uint32_t hash)
{
    int64_t node;
    int depth;
    if (WalkDirectory(db, hash, &node, &depth) < 0 || LocatePage(db, hash, node, depth) < 0) {
        return -1;
    }
    if (depth == MAX_DEPTH || db->dirFresh || IsTrusted(db) || PageProvesWhole(db->pageBuffer, depth)) {
        return 0;
    }
    int splitMeanwhile = ReadDirBitFromFile(db, node);
    if (splitMeanwhile <= 0) {
        return splitMeanwhile;
    }
    if (ReloadDirectory(db) < 0 || WalkDirectory(db, hash, &node, &depth) < 0) {
        return -1;
    }
    return LocatePage(db, hash, node, depth);
}

/* Whether a key belongs on the page of number `page` reached with `mask`:
 * there the directory sends it. */
bool Belongs(Datum key, int64_t page, uint32_t mask)
{
    return (HashKey(key.bytes, key.size) & mask) == page;
}

/*
 * Drops the pairs at the start of a page that belong elsewhere: what a
 * split left behind when its writer was killed before it rewrote the
 * page.  Such a split stored them first (SplitPendingForm), and nothing
 * stores a pair before them later, so the first pair that belongs ends
 * the search; a page that needs no cleaning costs one hash.
 */
void DropLeftovers(char *page, int64_t number, uint32_t mask)
{
    Datum key;
    while ((key = PageNthKey(page, 1)).bytes != nullptr && !Belongs(key, number, mask)) {
        PageDeleteAt(page, 1);
    }
}

/* Drops every pair of a page that belongs elsewhere, wherever it is. */
void DropAllLeftovers(char *page, int64_t number, uint32_t mask)
{
    Datum key;
    for (int k = 1; (key = PageNthKey(page, k)).bytes != nullptr;) {
        if (Belongs(key, number, mask)) {
            k++;
        } else {
            PageDeleteAt(page, 2 * k - 1);
        }
    }
}

/* ---- Storing with splits -------------------------------------------- */

/*
 * What a store will write, worked out in memory.  The key's page starts as
 * a copy of its page; each split leaves one half behind in `halves` and
 * continues with the half that the key's hash selects.
 */
struct StorePlan {
    char keyPage[PAGE_SIZE];
    int64_t keyPageNumber;
    int64_t keyNode;
    uint32_t keyMask;
    int64_t originalPageNumber;
    uint32_t originalMask;
    int splits = 0;
    int64_t splitNodes[SPLTMAX];
    int64_t siblingNodes[SPLTMAX];   /* the child of each split node that
                                      * the key's half does not continue */
    struct {
        int64_t number;
        char bytes[PAGE_SIZE];
    } halves[SPLTMAX];
};

void StartPlan(const Database *db, const char *page, StorePlan &plan)
{
    std::memcpy(plan.keyPage, page, PAGE_SIZE);
    plan.keyPageNumber = db->cachedPage;
    plan.originalPageNumber = db->cachedPage;
    plan.keyNode = db->currentBit;
    plan.keyMask = db->hashMask;
    plan.originalMask = db->hashMask;
    plan.splits = 0;
}

void SplitKeyPage(StorePlan &plan, uint32_t hash)
{
    uint32_t splitBit = plan.keyMask + 1;
    bool keyGoesHigh = (hash & splitBit) != 0;
    auto &half = plan.halves[plan.splits];

    PageSplit(plan.keyPage, half.bytes, splitBit);
    half.number = plan.keyPageNumber | splitBit;
    if (keyGoesHigh) {
        std::swap(plan.keyPage, half.bytes);
        std::swap(plan.keyPageNumber, half.number);
    }
    plan.splitNodes[plan.splits] = plan.keyNode;
    plan.siblingNodes[plan.splits] = 2 * plan.keyNode + (keyGoesHigh ? 1 : 2);
    plan.splits++;
    plan.keyNode = 2 * plan.keyNode + (keyGoesHigh ? 2 : 1);
    plan.keyMask |= splitBit;
}

/*
 * Splits the key's page until it has room for `need` bytes.  Gives up
 * after SPLTMAX splits (keys whose hashes agree in all the bits examined
 * cannot be separated) or at the deepest level of the trie.
 */
bool MakeRoom(StorePlan &plan, uint32_t hash, int need)
{
    while (!PageHasRoom(plan.keyPage, need)) {
        if (plan.splits == SPLTMAX) {
            ssize_t ignored = write(2, SPLIT_FAILURE_MESSAGE, sizeof SPLIT_FAILURE_MESSAGE - 1);
            (void) ignored;
            return false;
        }
        if (plan.keyMask == MaskOfDepth(MAX_DEPTH)) {
            return false;
        }
        SplitKeyPage(plan, hash);
    }
    return true;
}

/*
 * The split a pair of the original page takes part in: the first split of
 * the plan, made while the key's page still had the original number,
 * that moves it away; `stays` for the pairs that keep the number.
 */
int LeavingSplit(const StorePlan &plan, uint32_t hash, uint32_t pairHash, int stays)
{
    for (int i = 0; i < stays; i++) {
        uint32_t splitBit = (plan.originalMask + 1) << i;
        if (pairHash & splitBit) {
            return i;
        }
        if (hash & splitBit) {
            return stays;   /* the key's page leaves the number here */
        }
    }
    return stays;
}

/*
 * The original page of a split plan, its pairs as they are on disk but
 * stored in the order in which the splits move them away: those that the
 * first split moves first, in the order of their PendingRank, those that
 * stay last.  Written before the plan marks any node, it leaves the page
 * proving nothing (PageProvesWhole) and the pairs a killed writer leaves
 * behind at its start, where the next write drops them (DropLeftovers).
 */
void SplitPendingForm(const StorePlan &plan, const char *clean, uint32_t hash, char *pending)
{
    struct Pair {
        int round;
        uint32_t rank;
        int index;
    } pairs[PAGE_SIZE / 4];
    int count = 0;
    int stays = plan.splits;
    Datum key;
    for (int k = 1; (key = PageNthKey(clean, k)).bytes != nullptr; k++) {
        uint32_t pairHash = HashKey(key.bytes, key.size);
        int round = LeavingSplit(plan, hash, pairHash, stays);
        pairs[count++] = {round, round == 0 ? PendingRank(pairHash) : 0, k};
    }
    std::stable_sort(pairs, pairs + count, [](const Pair &a, const Pair &b) {
        return a.round != b.round ? a.round < b.round : a.rank < b.rank;
    });
    std::memset(pending, 0, PAGE_SIZE);
    for (int i = 0; i < count; i++) {
        PagePut(pending, PageNthKey(clean, pairs[i].index), PageValueAt(clean, 2 * pairs[i].index - 1));
    }
}

struct PageWrite {
    int64_t number;
    const char *bytes;
};

/*
 * Sorts the pages of a plan into those at new numbers, which no lookup
 * reaches before their trie node is marked split, and the one that keeps
 * the original number, which is returned.
 */
const char *SortPageWrites(const StorePlan &plan, PageWrite *fresh, int *freshCount)
{
    const char *original = plan.keyPage;
    *freshCount = 0;
    for (int i = 0; i < plan.splits; i++) {
        if (plan.halves[i].number == plan.originalPageNumber) {
            original = plan.halves[i].bytes;
        } else {
            fresh[(*freshCount)++] = {plan.halves[i].number, plan.halves[i].bytes};
        }
    }
    if (plan.keyPageNumber != plan.originalPageNumber) {
        fresh[(*freshCount)++] = {plan.keyPageNumber, plan.keyPage};
    }
    return original;
}

/* The trie node split in the i-th directory write: deepest first. */
int64_t SplitNodeToMark(const StorePlan &plan, int i)
{
    return plan.splitNodes[plan.splits - 1 - i];
}

/* 1 when the cached (fresh) directory has the bit set, 0 when not, -1
 * when its block cannot be read. */
int CachedDirBit(Database *db, int64_t node)
{
    if (node >= db->dirBits) {
        return 0;
    }
    const unsigned char *block = DirBlock(db, node);
    return block == nullptr ? -1 : IsSplit(block, static_cast<uint64_t>(node));
}

/*
 * Clears the bits of the nodes that become leaves: a writer killed while
 * it marked a split deepest first may have set bits below a node that it
 * never marked, and once this plan marks that node they would send keys
 * to pages that hold nothing of theirs.
 */
int ClearNewLeaves(Database *db, const StorePlan &plan)
{
    for (int i = 0; i <= plan.splits; i++) {
        int64_t leaf = i < plan.splits ? plan.siblingNodes[i] : plan.keyNode;
        int set = CachedDirBit(db, leaf);
        if (set < 0 || (set && WriteDirBit(db, leaf, false) < 0)) {
            return -1;
        }
    }
    return 0;
}

/*
 * Takes back the writes of a plan that failed part-way: unmarks the split
 * nodes, the shallowest first so that one write hides the whole new
 * subtree, then blanks the new pages, which were empty before.
 */
void UndoPlan(Database *db, const StorePlan &plan, const PageWrite *fresh,
              int pagesWritten, int bitsMarked)
{
    static const char emptyPage[PAGE_SIZE] = {};
    int savedErrno = errno;
    for (int i = bitsMarked - 1; i >= 0; i--) {
        WriteDirBit(db, SplitNodeToMark(plan, i), false);
    }
    for (int i = 0; i < pagesWritten; i++) {
        WritePage(db, fresh[i].number, emptyPage);
    }
    errno = savedErrno;
}

/*
 * Writes a plan in an order that keeps every pair reachable after each
 * single write and never lets a handle with an older directory take the
 * original page for whole: the original page in its pending form (when
 * the plan splits and the form differs from the file's); the new pages;
 * the new leaves' bits cleared; the directory bits, deepest first, so
 * that marking the top node is the one write that makes the new pages
 * visible; last the page at the original number, which until then still
 * holds all its old pairs.  A failure undoes what was written, and puts
 * the original page back as it was on disk (`onDisk`).
 */
int WritePlan(Database *db, const StorePlan &plan, const char *pending, const char *onDisk)
{
    if (pending != nullptr && WritePage(db, plan.originalPageNumber, pending) < 0) {
        WritePage(db, plan.originalPageNumber, onDisk);
        return -1;
    }
    PageWrite fresh[SPLTMAX + 1];
    int freshCount;
    const char *original = SortPageWrites(plan, fresh, &freshCount);

    int pagesWritten = 0;
    while (pagesWritten < freshCount
            && WritePage(db, fresh[pagesWritten].number, fresh[pagesWritten].bytes) == 0) {
        pagesWritten++;
    }
    int bitsMarked = 0;
    if (pagesWritten == freshCount
            && (plan.splits == 0 || (EnsureFreshDirectory(db) == 0 && ClearNewLeaves(db, plan) == 0))) {
        while (bitsMarked < plan.splits
                && WriteDirBit(db, SplitNodeToMark(plan, bitsMarked), true) == 0) {
            bitsMarked++;
        }
        if (bitsMarked == plan.splits
                && WritePage(db, plan.originalPageNumber, original) == 0) {
            return 0;
        }
    }
    UndoPlan(db, plan, fresh, pagesWritten, bitsMarked);
    if (pending != nullptr) {
        int savedErrno = errno;
        WritePage(db, plan.originalPageNumber, onDisk);
        errno = savedErrno;
    }
    return -1;
}

void AdoptKeyPage(Database *db, const StorePlan &plan)
{
    std::memcpy(db->pageBuffer, plan.keyPage, PAGE_SIZE);
    db->pageVersion++;
    db->cachedPage = plan.keyPageNumber;
    db->currentBit = plan.keyNode;
    db->hashMask = plan.keyMask;
}

/* ---- Helpers of the operations -------------------------------------- */

bool IsValidKey(const Database *db, Datum key)
{
    return db != nullptr && key.bytes != nullptr && key.size > 0;
}

bool IsValidValue(Datum value)
{
    return value.size == 0 || (value.size > 0 && value.bytes != nullptr);
}

/* The checks every change of the database starts with: a usable key (else
 * EINVAL) and a database opened for writing (else EPERM). */
bool MayChange(const Database *db, Datum key)
{
    if (!IsValidKey(db, key)) {
        errno = EINVAL;
        return false;
    }
    if (db->flags & DB_READONLY) {
        errno = EPERM;
        return false;
    }
    return true;
}

/* A failed operation may leave the page buffer unlike the file. */
int IoFailure(Database *db)
{
    db->flags |= DB_IOERROR;
    db->cachedPage = -1;
    return -1;
}

/* The end of an iteration; `failed` when a page could not be read rather
 * than the keys ran out.  Both set DB_IOERROR. */
Datum IterationEnd(Database *db, bool failed)
{
    db->iterationSnapshot = false;
    db->flags |= DB_IOERROR;
    db->iterationFailed = failed;
    return EMPTY_DATUM;
}

/*
 * Page numbers come from hash bits, so a page file is often mostly holes:
 * pages never written, which read as empty.  After an empty page the
 * iteration asks the file system for the next page holding data instead
 * of reading through the hole.  Returns false when no data follows.
 */
bool SkipHole(Database *db)
{
#ifdef SEEK_DATA
    off_t data = lseek(db->pageFile, static_cast<off_t>(db->iterationPage) * PAGE_SIZE, SEEK_DATA);
    if (data < 0) {
        /* ENXIO: nothing but holes up to the end; other errors: the file
         * system cannot tell, so read on page by page. */
        return errno != ENXIO;
    }
    db->iterationPage = std::max<int64_t>(db->iterationPage, data / PAGE_SIZE);
#else
    (void) db;
#endif
    return true;
}

/* Starts the walk of the page just read into the page buffer. */
void EnterIterationPage(Database *db)
{
    std::memcpy(db->iterationBuffer, db->pageBuffer, PAGE_SIZE);
    db->iterationVersion = db->pageVersion;
    db->iterationKey = 0;
    db->iterationLeafByContent = false;
    db->iterationSnapshot = false;
}

/*
 * Whether the directory sends any key to page `page`, whose bytes the page
 * buffer holds, and with which mask: a page whose node was never marked
 * (written by a split whose writer was killed first) is no page of the
 * database.  A walk through a cached directory that may be stale is
 * checked as FetchPage checks it.  -1 when the directory cannot be read.
 * `byContent` tells whether a leaf was shown by the page's bytes (or its
 * depth) alone: then the answer holds for as long as the bytes stay, since
 * the nodes above it stay split.
 */
int PageIsLeaf(Database *db, int64_t page, uint32_t *mask, bool *byContent)
{
    *byContent = false;
    if (page > UINT32_MAX) {
        return 0;
    }
    int64_t node;
    int depth;
    if (WalkDirectory(db, static_cast<uint32_t>(page), &node, &depth) < 0) {
        return -1;
    }
    *mask = MaskOfDepth(depth);
    bool leaf = (page & *mask) == page;
    if (db->dirFresh || IsTrusted(db)) {
        return leaf;
    }
    if (leaf && (depth == MAX_DEPTH || PageProvesWhole(db->pageBuffer, depth))) {
        *byContent = true;
        return 1;
    }
    if (!leaf && depth == MAX_DEPTH) {
        return 0;
    }
    int splitMeanwhile = ReadDirBitFromFile(db, node);
    if (splitMeanwhile <= 0) {
        return splitMeanwhile < 0 ? -1 : leaf;
    }
    if (ReloadDirectory(db) < 0 || WalkDirectory(db, static_cast<uint32_t>(page), &node, &depth) < 0) {
        return -1;
    }
    *mask = MaskOfDepth(depth);
    return (page & *mask) == page;
}

/* Whether the iteration may answer from its copy alone: the copy was
 * shown to be its page's, and this handle has written nothing since. */
bool SnapshotHolds(const Database *db)
{
    return db->iterationSnapshot && db->iterationWrites == db->pagesWritten;
}

/* The next key of the copy that belongs to the iteration page, or the
 * empty datum when the copy is used up. */
Datum NextKeyOfCopy(Database *db)
{
    Datum key;
    while ((key = PageNthKey(db->iterationBuffer, ++db->iterationKey)).bytes != nullptr) {
        if (Belongs(key, db->iterationPage, db->iterationMask)) {
            return key;
        }
    }
    return EMPTY_DATUM;
}

/*
 * The next key of the iteration, taken from the copy of the iteration
 * page.  The copy is taken under the lock when the iteration enters the
 * page and is checked then as lookups check a page (PageIsLeaf); the
 * following steps answer from it (SnapshotHolds), so that a page costs
 * one lock and one read however many keys it holds.  A change that
 * another handle makes to a page after its copy was taken is thus seen
 * or not, but a key is never returned that its page did not hold when
 * the copy was taken.
 *
 * After a write of this handle the page is read again at each step, and
 * a key of the copy is returned only while the page still holds it: a
 * key deleted through this handle is not returned, and a key that a
 * split moved on to a page of a higher number is returned there.  A page
 * read again with the bytes of the copy holds every key of the copy, and
 * when those bytes showed the page a leaf, they still do: the steps
 * through an unchanged page cost one comparison of the bytes, and the
 * copy is trusted again.  Every pass either returns or moves on at least
 * one page, and reading past the end of the page file ends the loop.
 */
Datum IterationStep(Database *db)
{
    for (;;) {
        if (SnapshotHolds(db)) {
            Datum key = NextKeyOfCopy(db);
            if (key.bytes != nullptr) {
                return key;
            }
        } else {
            if (LoadPage(db, db->iterationPage) < 0) {
                return IterationEnd(db, true);
            }
            bool asEntered = db->pageVersion == db->iterationVersion
                             || std::memcmp(db->pageBuffer, db->iterationBuffer, PAGE_SIZE) == 0;
            int leaf = 1;
            if (!asEntered || !db->iterationLeafByContent) {
                bool byContent;
                leaf = PageIsLeaf(db, db->iterationPage, &db->iterationMask, &byContent);
                if (leaf < 0) {
                    return IterationEnd(db, true);
                }
                db->iterationLeafByContent = asEntered && byContent;
            }
            if (asEntered && leaf) {
                db->iterationSnapshot = true;
                db->iterationWrites = db->pagesWritten;
                continue;
            }
            Datum key;
            while (leaf && (key = PageNthKey(db->iterationBuffer, ++db->iterationKey)).bytes != nullptr) {
                if (Belongs(key, db->iterationPage, db->iterationMask) && PageContains(db->pageBuffer, key)) {
                    return key;
                }
            }
        }
        bool pageWasEmpty = PageNthKey(db->iterationBuffer, 1).bytes == nullptr;
        db->iterationPage++;
        bool nextKnown = IsTrusted(db) && db->pageCache.count(db->iterationPage) != 0;
        if (pageWasEmpty && !nextKnown && !SkipHole(db)) {
            return IterationEnd(db, false);
        }
        ssize_t got = ReadPage(db, db->iterationPage);
        if (got <= 0) {
            return IterationEnd(db, got < 0);
        }
        EnterIterationPage(db);
    }
}

Datum FirstKey(Database *db)
{
    db->iterationPage = 0;
    db->iterationFailed = false;
    if (ReadPage(db, 0) < 0) {
        return IterationEnd(db, true);
    }
    EnterIterationPage(db);
    return IterationStep(db);
}

/* ---- Coordination of handles ---------------------------------------- */

/* Whether a lock call failed only because the file system offers no locks;
 * the handle then works unlocked, as handles did before they coordinated. */
bool LocksUnsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL;
}

/* The shared handles of this thread that are in a batch.  Another handle
 * of the thread on the same files would wait for their lock for ever.
 * The count of batches in the whole process spares every operation the
 * look at the thread's list while there are none. */
thread_local std::vector<const Database *> batchesOfThisThread;
std::atomic<int> batchesInProcess{0};

bool SameFiles(const Database *a, const Database *b)
{
    return a->device == b->device && a->inode == b->inode;
}

/* Whether a lock that `db` waits for could be held by a batch of this
 * thread, which cannot end while the thread waits: then EDEADLK. */
bool WouldWaitForItself(const Database *db)
{
    if (batchesInProcess.load(std::memory_order_relaxed) == 0) {
        return false;
    }
    for (const Database *other : batchesOfThisThread) {
        if (other != db && SameFiles(other, db)) {
            errno = EDEADLK;
            return true;
        }
    }
    return false;
}

/* Takes a lock of `fd`, blocking: 0, or -1 with errno. */
int LockWaiting(int fd, int kind)
{
    while (flock(fd, kind) < 0) {
        if (errno == EINTR) {
            continue;
        }
        return LocksUnsupported(errno) ? 0 : -1;
    }
    return 0;
}

/* Takes a lock of `fd`, waiting up to timeoutMs for other handles to let
 * it go: 0, or -1 with errno (EWOULDBLOCK when the time ran out). */
int LockWithin(int fd, int kind, int timeoutMs)
{
    constexpr int pollMs = 10;
    for (int waited = 0;; waited += pollMs) {
        if (flock(fd, kind | LOCK_NB) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (LocksUnsupported(errno)) {
            return 0;
        }
        if (errno != EWOULDBLOCK || waited >= timeoutMs) {
            return -1;
        }
        usleep(static_cast<useconds_t>(std::min(pollMs, timeoutMs - waited)) * 1000);
    }
}

/*
 * Holds the advisory lock of the directory file for one operation of a
 * shared handle.  flock locks belong to the open file, so two handles of
 * one process exclude each other as handles of two processes do.  A
 * handle that holds its files alone (exclusive, or in a batch) already
 * holds the lock and takes none.
 */
class OperationLock {
public:
    OperationLock(Database *db, int kind) : fd_(db->dirFile)
    {
        if (IsTrusted(db)) {
            return;
        }
        if (WouldWaitForItself(db) || LockWaiting(fd_, kind) < 0) {
            failed_ = true;
            return;
        }
        held_ = true;
    }
    ~OperationLock()
    {
        if (held_) {
            int savedErrno = errno;
            flock(fd_, LOCK_UN);
            errno = savedErrno;
        }
    }
    OperationLock(const OperationLock &) = delete;
    OperationLock &operator=(const OperationLock &) = delete;

    bool Failed() const { return failed_; }

private:
    int fd_;
    bool held_ = false;
    bool failed_ = false;
};

/* A shared handle's page buffer and directory may be stale: another
 * handle may have written any page since.  The page is read again at the
 * start of every operation, and the directory is checked as walks use it. */
void ForgetPage(Database *db)
{
    db->cachedPage = -1;
    db->dirFresh = false;
}

/* Starts an operation under its lock; false (with errno) when the lock
 * cannot be taken. */
bool BeginOperation(Database *db, const OperationLock &lock)
{
    if (lock.Failed()) {
        return false;
    }
    if (!IsTrusted(db)) {
        ForgetPage(db);
    }
    return true;
}

/* A directory of `size` bytes has 8 bits per byte; capped far above the
 * deepest node the trie can use, so that the product cannot overflow. */
int64_t DirBitsOfSize(int64_t size)
{
    return std::min<int64_t>(size, INT64_C(1) << 40) * 8;
}

/* Closes whatever an unfinished open has opened, keeping its errno. */
Database *AbandonOpen(Database *db)
{
    int savedErrno = errno;
    if (db->pageFile >= 0) {
        close(db->pageFile);
    }
    if (db->dirFile >= 0) {
        close(db->dirFile);
    }
    delete db;
    errno = savedErrno;
    return nullptr;
}

/* The size of the page file, which a trusted handle tracks itself. */
int LearnPageFileSize(Database *db)
{
    struct stat pageStat;
    if (fstat(db->pageFile, &pageStat) < 0) {
        return -1;
    }
    db->pageFileSize = pageStat.st_size;
    return 0;
}

/*
 * Takes the locks a handle holds for its life: a shared one of the page
 * file, which only an exclusive handle's lock excludes; an exclusive
 * handle takes exclusive locks of both files, so no other handle can open
 * them and no older program that locks the directory can change them.
 */
int LockForLife(Database *db, const OpenOptions &options)
{
    if (!options.exclusive) {
        return LockWithin(db->pageFile, LOCK_SH, options.timeoutMs);
    }
    if (LockWithin(db->pageFile, LOCK_EX, options.timeoutMs) < 0
            || LockWithin(db->dirFile, LOCK_EX, options.timeoutMs) < 0
            || LearnPageFileSize(db) < 0) {
        return -1;
    }
    db->exclusive = true;
    return 0;
}

/*
 * Asks the file system not to update the access time of a file on each
 * read: every operation of a shared handle reads its page again, and the
 * update is a good part of such a read's cost.  Only the file's owner may
 * ask; for others the reads stay as they were.  `flags` are those the
 * file was opened with, whose status flags this keeps.
 */
void SkipAccessTimes(int fd, int flags)
{
#ifdef O_NOATIME
    int savedErrno = errno;
    if (fcntl(fd, F_SETFL, flags | O_NOATIME) < 0) {
        errno = savedErrno;
    }
#else
    (void) fd;
    (void) flags;
#endif
}

Database *OpenFiles(const char *dirName, const char *pageName, int flags, int mode,
                    const OpenOptions &options)
{
    if (dirName == nullptr || pageName == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    Database *db = new (std::nothrow) Database;
    if (db == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    /* The page file is read back after every write, so write-only access
     * is widened to read-write. */
    if ((flags & O_ACCMODE) == O_WRONLY) {
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    } else if ((flags & O_ACCMODE) == O_RDONLY) {
        db->flags = DB_READONLY;
    }
    flags |= O_BINARY;

    struct stat dirStat;
    if ((db->pageFile = open(pageName, flags, mode)) < 0
            || (db->dirFile = open(dirName, flags, mode)) < 0
            || fstat(db->dirFile, &dirStat) < 0
            || LockForLife(db, options) < 0) {
        return AbandonOpen(db);
    }
    SkipAccessTimes(db->pageFile, flags);
    SkipAccessTimes(db->dirFile, flags);
    db->dirBits = DirBitsOfSize(dirStat.st_size);
    db->device = dirStat.st_dev;
    db->inode = dirStat.st_ino;
    return db;
}

void LeaveBatch(Database *db)
{
    auto &batches = batchesOfThisThread;
    batches.erase(std::remove(batches.begin(), batches.end(), db), batches.end());
    batchesInProcess--;
    db->pageCache.clear();
    db->pageFileSize = -1;
    db->cachedPage = -1;
    db->dirFresh = false;
}

}  // namespace

/* ---- Operations ------------------------------------------------------ */

Database *DatabaseOpen(const char *name, int flags, int mode)
{
    return DatabaseOpenWith(name, flags, mode, OpenOptions());
}

Database *DatabaseOpenWith(const char *name, int flags, int mode, const OpenOptions &options)
{
    if (name == nullptr || *name == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    std::string dirName, pageName;
    try {
        dirName = std::string(name) + ".dir";
        pageName = std::string(name) + ".pag";
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
    return OpenFiles(dirName.c_str(), pageName.c_str(), flags, mode, options);
}

Database *DatabaseOpenFiles(const char *dirName, const char *pageName, int flags, int mode)
{
    return OpenFiles(dirName, pageName, flags, mode, OpenOptions());
}

void DatabaseClose(Database *db)
{
    if (db == nullptr) {
        errno = EINVAL;
        return;
    }
    if (db->batchDepth > 0 && !db->exclusive) {
        LeaveBatch(db);
    }
    close(db->dirFile);
    close(db->pageFile);
    delete db;
}

int DatabaseBeginBatch(Database *db)
{
    if (db == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (db->exclusive || db->batchDepth > 0) {
        db->batchDepth++;
        return 0;
    }
    if (WouldWaitForItself(db) || LockWaiting(db->dirFile, LOCK_EX) < 0) {
        return -1;
    }
    try {
        batchesOfThisThread.push_back(db);
    } catch (const std::bad_alloc &) {
        flock(db->dirFile, LOCK_UN);
        errno = ENOMEM;
        return -1;
    }
    batchesInProcess++;
    db->batchDepth = 1;
    db->pageCache.clear();
    db->cachedPage = -1;
    if (ReloadDirectory(db) < 0 || LearnPageFileSize(db) < 0) {
        int savedErrno = errno;
        DatabaseEndBatch(db);
        errno = savedErrno;
        return -1;
    }
    return 0;
}

bool DatabaseHeldByOtherBatch(const Database *db)
{
    return db != nullptr && !IsTrusted(db) && WouldWaitForItself(db);
}

void DatabaseEndBatch(Database *db)
{
    if (db == nullptr || db->batchDepth == 0 || --db->batchDepth > 0 || db->exclusive) {
        return;
    }
    LeaveBatch(db);
    int savedErrno = errno;
    flock(db->dirFile, LOCK_UN);
    errno = savedErrno;
}

Datum DatabaseFetch(Database *db, Datum key)
{
    if (!IsValidKey(db, key)) {
        errno = EINVAL;
        return EMPTY_DATUM;
    }
    uint32_t hash = HashKey(key.bytes, key.size);
    OperationLock lock(db, LOCK_SH);
    if (!BeginOperation(db, lock) || FetchPage(db, hash) < 0) {
        IoFailure(db);
        return EMPTY_DATUM;
    }
    int found = PageFindKey(db->pageBuffer, key);
    return found != 0 ? PageValueAt(db->pageBuffer, found) : EMPTY_DATUM;
}

/*
 * Returns 0 when stored, 1 when the key exists and `mode` is not
 * STORE_REPLACE, -1 on error.  A store that fails leaves the files and the
 * page buffer as they were; in replace mode the old value survives.
 */
int DatabaseStore(Database *db, Datum key, Datum value, int mode)
{
    if (!MayChange(db, key)) {
        return -1;
    }
    if (!IsValidValue(value) || int64_t{key.size} + value.size > MAX_PAIR_SIZE) {
        errno = EINVAL;
        return -1;
    }
    uint32_t hash = HashKey(key.bytes, key.size);
    OperationLock lock(db, LOCK_EX);
    if (!BeginOperation(db, lock) || FetchPage(db, hash) < 0) {
        return IoFailure(db);
    }
    char clean[PAGE_SIZE];
    std::memcpy(clean, db->pageBuffer, PAGE_SIZE);
    DropLeftovers(clean, db->cachedPage, db->hashMask);
    int found = PageFindKey(clean, key);
    if (mode != STORE_REPLACE && found != 0) {
        return 1;
    }

    int need = key.size + value.size;
    StorePlan plan;
    StartPlan(db, clean, plan);
    if (found != 0) {
        PageDeleteAt(plan.keyPage, found);
    }
    if (!PageHasRoom(plan.keyPage, need)) {
        /* A split hashes every pair anyway: it drops all that belong
         * elsewhere, wherever a killed writer of any program left them. */
        DropAllLeftovers(clean, db->cachedPage, db->hashMask);
        StartPlan(db, clean, plan);
        if ((found = PageFindKey(clean, key)) != 0) {
            PageDeleteAt(plan.keyPage, found);
        }
    }
    if (!MakeRoom(plan, hash, need)) {
        return IoFailure(db);
    }
    PagePut(plan.keyPage, key, value);
    char pending[PAGE_SIZE];
    bool rewriteFirst = false;
    if (plan.splits > 0) {
        SplitPendingForm(plan, clean, hash, pending);
        rewriteFirst = std::memcmp(pending, db->pageBuffer, PAGE_SIZE) != 0;
    }
    if (WritePlan(db, plan, rewriteFirst ? pending : nullptr, db->pageBuffer) < 0) {
        return IoFailure(db);
    }
    AdoptKeyPage(db, plan);
    return 0;
}

/* Returns 0 when deleted, -1 when the key is absent (no flag) or on error. */
int DatabaseDelete(Database *db, Datum key)
{
    if (!MayChange(db, key)) {
        return -1;
    }
    uint32_t hash = HashKey(key.bytes, key.size);
    OperationLock lock(db, LOCK_EX);
    if (!BeginOperation(db, lock) || FetchPage(db, hash) < 0) {
        return IoFailure(db);
    }
    char page[PAGE_SIZE];
    std::memcpy(page, db->pageBuffer, PAGE_SIZE);
    DropLeftovers(page, db->cachedPage, db->hashMask);
    int found = PageFindKey(page, key);
    if (found == 0) {
        return -1;
    }
    PageDeleteAt(page, found);
    if (WritePage(db, db->cachedPage, page) < 0) {
        return IoFailure(db);
    }
    std::memcpy(db->pageBuffer, page, PAGE_SIZE);
    db->pageVersion++;
    return 0;
}

/*
 * Keys come page by page in page-number order, and within a page in
 * storage order; a page lists only the keys that the directory sends
 * there.  The end of the iteration also sets DB_IOERROR.
 */
Datum DatabaseFirstKey(Database *db)
{
    if (db == nullptr) {
        errno = EINVAL;
        return EMPTY_DATUM;
    }
    OperationLock lock(db, LOCK_SH);
    if (!BeginOperation(db, lock)) {
        return IterationEnd(db, true);
    }
    return FirstKey(db);
}

Datum DatabaseNextKey(Database *db)
{
    if (db == nullptr) {
        errno = EINVAL;
        return EMPTY_DATUM;
    }
    if (SnapshotHolds(db)) {
        Datum key = NextKeyOfCopy(db);
        if (key.bytes != nullptr) {
            return key;
        }
    }
    OperationLock lock(db, LOCK_SH);
    if (!BeginOperation(db, lock)) {
        return IterationEnd(db, true);
    }
    return IterationStep(db);
}

int DatabaseForEachKey(Database *db, bool (*visit)(Datum key, void *data), void *data)
{
    if (db == nullptr || visit == nullptr) {
        errno = EINVAL;
        return -1;
    }
    OperationLock lock(db, LOCK_SH);
    if (!BeginOperation(db, lock) || EnsureFreshDirectory(db) < 0) {
        return IoFailure(db);
    }
    for (Datum key = FirstKey(db); key.bytes != nullptr; key = IterationStep(db)) {
        if (!visit(key, data)) {
            return 0;
        }
    }
    return db->iterationFailed ? -1 : 0;
}
