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
 *	Every operation runs under an advisory lock of the directory file and
 *	works from what the files hold at that moment.  The page is read
 *	again.  The directory blocks stay cached, since a bit once set stays
 *	set: a walk through the cached trie can only be wrong by ending at a
 *	node that another handle has split meanwhile.  The page reached
 *	mostly shows that its node is whole; otherwise the bit where the walk
 *	ends is read from the file, and when that one is set now the
 *	directory is read again.  A directory block is read again before it
 *	is written, so that a split never writes back another handle's bits
 *	as they were.  Two handles on the same files, in one process or in
 *	two, thus never work from a directory that the other has split
 *	meanwhile, which would send pairs where lookups never find them.
 */

#include "sdbm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

int WritePage(Database *db, int64_t page, const char *bytes)
{
    return WriteAt(db->pageFile, page * PAGE_SIZE, bytes, PAGE_SIZE);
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
    ssize_t got = ReadAt(db->pageFile, page * PAGE_SIZE, db->pageBuffer, PAGE_SIZE);
    if (got < 0 || !PageCheck(db->pageBuffer)) {
        std::memset(db->pageBuffer, 0, PAGE_SIZE);
        return -1;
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

void InvalidateDirBlock(Database *db, int64_t block)
{
    if (static_cast<size_t>(block) < db->dirBlockValid.size()) {
        db->dirBlockValid[static_cast<size_t>(block)] = false;
    }
}

/* Drops every cached block and takes the directory's size anew. */
int ReloadDirectory(Database *db)
{
    struct stat dirStat;
    if (fstat(db->dirFile, &dirStat) < 0) {
        return -1;
    }
    std::fill(db->dirBlockValid.begin(), db->dirBlockValid.end(), false);
    db->dirBits = DirBitsOfSize(dirStat.st_size);
    return 0;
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
 * memory stays as it was. */
int WriteDirBit(Database *db, int64_t bit, bool set)
{
    int64_t blockNumber = bit / DIR_BLOCK_BITS;
    InvalidateDirBlock(db, blockNumber);
    unsigned char *block = DirBlock(db, bit);
    if (block == nullptr) {
        return -1;
    }
    unsigned char &byte = block[(bit / 8) % DIR_BLOCK_SIZE];
    unsigned char old = byte;
    unsigned char mask = static_cast<unsigned char>(1 << (bit % 8));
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

/* The step from a split node to its child that the next hash bit selects. */
void Descend(uint64_t &node, uint32_t &hashLeft, int &depth)
{
    node = 2 * node + 1 + (hashLeft & 1);
    hashLeft >>= 1;
    ++depth;
}

/*
 * Walks the trie for `hash` through the cached directory.  The walk stops
 * at a clear bit, at the end of the directory or at MAX_DEPTH, so it ends
 * on any directory file.  A directory block that cannot be read fails the
 * walk rather than sending the key to a page where it does not belong.
 */
int WalkDirectory(Database *db, uint32_t hash, int64_t *nodeFound, int *depthFound)
{
    /* Locals rather than the out-parameters in the loops: the block's
     * bytes may alias them, which would make every step reload them. */
    const uint64_t dirBits = static_cast<uint64_t>(db->dirBits);
    uint64_t node = 0;
    int depth = 0;
    uint32_t hashLeft = hash;   /* the hash bits from `depth` on */
    while (depth < MAX_DEPTH && node < dirBits) {
        /* The steps within one block need only that block: the upper
         * levels of the trie share the first. */
        const unsigned char *block = DirBlock(db, static_cast<int64_t>(node));
        if (block == nullptr) {
            return -1;
        }
        uint64_t blockEnd = std::min<uint64_t>(dirBits, node / DIR_BLOCK_BITS * DIR_BLOCK_BITS + DIR_BLOCK_BITS);
        /* A node at depth d is at least 2^d - 1, so in a block that ends
         * below the deepest level the depth needs no test. */
        if (blockEnd <= (UINT64_C(1) << MAX_DEPTH) - 1) {
            while (node < blockEnd && IsSplit(block, node)) {
                Descend(node, hashLeft, depth);
            }
        } else {
            while (node < blockEnd && depth < MAX_DEPTH && IsSplit(block, node)) {
                Descend(node, hashLeft, depth);
            }
        }
        if (node < blockEnd && depth < MAX_DEPTH) {
            break;   /* at a node that is not split */
        }
    }
    *nodeFound = static_cast<int64_t>(node);
    *depthFound = depth;
    return 0;
}

/*
 * Whether a page reached at depth `depth` shows by itself that its node
 * is not split: a split by the next hash bit moves every key with that
 * bit set to the new page, so one such key on the page proves that the
 * node is whole.  A page of more than a few pairs nearly always holds one,
 * and the key looked up, when the page holds it, is such a key whenever
 * its own hash has that bit set (FetchPage tests that first).
 */
bool PageShowsItIsWhole(const char *page, int depth)
{
    uint32_t nextBit = UINT32_C(1) << depth;
    Datum key;
    for (int k = 1; (key = PageNthKey(page, k)).bytes != nullptr; k++) {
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
 * Finds the page of `key`, whose hash is `hash`, loads it and looks the
 * key up there: *found is the offset index of its pair, 0 when the page
 * does not hold it.  The walk through the cached directory may end at a
 * node that another handle has split since the block was read.  Unless
 * the page read shows that it is whole, the bit of that node is read from
 * the file, and when it is set the directory is read again and walked
 * anew.
 */
int FetchPage(Database *db, Datum key, uint32_t hash, int *found)
{
    int64_t node;
    int depth;
    if (WalkDirectory(db, hash, &node, &depth) < 0 || LocatePage(db, hash, node, depth) < 0) {
        return -1;
    }
    *found = PageFindKey(db->pageBuffer, key);
    bool keyShowsItIsWhole = *found != 0 && ((hash >> depth) & 1);
    if (depth == MAX_DEPTH || keyShowsItIsWhole || PageShowsItIsWhole(db->pageBuffer, depth)) {
        return 0;
    }
    int splitMeanwhile = ReadDirBitFromFile(db, node);
    if (splitMeanwhile <= 0) {
        return splitMeanwhile;
    }
    if (ReloadDirectory(db) < 0 || WalkDirectory(db, hash, &node, &depth) < 0
            || LocatePage(db, hash, node, depth) < 0) {
        return -1;
    }
    *found = PageFindKey(db->pageBuffer, key);
    return 0;
}

/* ---- Storing with splits -------------------------------------------- */

/*
 * What a store will write, worked out in memory.  The key's page starts as
 * a copy of the page buffer; each split leaves one half behind in
 * `halves` and continues with the half that the key's hash selects.
 */
struct StorePlan {
    char keyPage[PAGE_SIZE];
    int64_t keyPageNumber;
    int64_t keyNode;
    uint32_t keyMask;
    int64_t originalPageNumber;
    int splits = 0;
    int64_t splitNodes[SPLTMAX];
    struct {
        int64_t number;
        char bytes[PAGE_SIZE];
    } halves[SPLTMAX];
};

void StartPlan(const Database *db, StorePlan &plan)
{
    std::memcpy(plan.keyPage, db->pageBuffer, PAGE_SIZE);
    plan.keyPageNumber = db->cachedPage;
    plan.originalPageNumber = db->cachedPage;
    plan.keyNode = db->currentBit;
    plan.keyMask = db->hashMask;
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
    plan.splitNodes[plan.splits++] = plan.keyNode;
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
 * single write: the new pages; then the directory bits, deepest first, so
 * that marking the top node is the one write that makes the new pages
 * visible; last the page at the original number, which until then still
 * holds all its old pairs.  A failure undoes what was written.
 */
int WritePlan(Database *db, const StorePlan &plan)
{
    PageWrite fresh[SPLTMAX + 1];
    int freshCount;
    const char *original = SortPageWrites(plan, fresh, &freshCount);

    int pagesWritten = 0;
    while (pagesWritten < freshCount
            && WritePage(db, fresh[pagesWritten].number, fresh[pagesWritten].bytes) == 0) {
        pagesWritten++;
    }
    int bitsMarked = 0;
    if (pagesWritten == freshCount) {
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

int IoFailure(Database *db)
{
    db->flags |= DB_IOERROR;
    return -1;
}

/* The end of an iteration; `failed` when a page could not be read rather
 * than the keys ran out.  Both set DB_IOERROR. */
Datum IterationEnd(Database *db, bool failed)
{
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
}

/*
 * The next key of the iteration, taken from the copy of the iteration
 * page.  When the page has been read again since the copy was taken (by
 * this handle's other operations, or because another handle may have
 * changed it), a key is returned only while the page still holds it: a
 * deleted key is not returned, and a key that a split moved on to a page
 * of a higher number is returned there.  So a key that stays in the
 * database during the whole iteration is returned at least once (twice
 * when a split moves it from a page already passed to one still ahead).
 * Every pass either returns or moves on at least one page, and reading
 * past the end of the page file ends the loop.
 */
Datum IterationStep(Database *db)
{
    for (;;) {
        if (LoadPage(db, db->iterationPage) < 0) {
            return IterationEnd(db, true);
        }
        bool pageReadAgain = db->pageVersion != db->iterationVersion;
        Datum key;
        while ((key = PageNthKey(db->iterationBuffer, ++db->iterationKey)).bytes != nullptr) {
            if (!pageReadAgain || PageContains(db->pageBuffer, key)) {
                return key;
            }
        }
        bool pageWasEmpty = db->iterationKey == 1;
        db->iterationPage++;
        if (pageWasEmpty && !SkipHole(db)) {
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

/*
 * Holds the advisory lock of the directory file for one operation.  flock
 * locks belong to the open file, so two handles of one process exclude
 * each other as handles of two processes do.  A file system that offers
 * no locks leaves the operations unlocked, as they were before handles
 * coordinated.
 */
class OperationLock {
public:
    OperationLock(Database *db, int kind) : fd_(db->dirFile)
    {
        while (flock(fd_, kind) < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed_ = errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL;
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

/* The page buffer may be stale: another handle may have written any page
 * since.  It is read again at the start of every operation. */
void ForgetPage(Database *db)
{
    db->cachedPage = -1;
}

/* Starts an operation under its lock; false (with errno) when the lock
 * cannot be taken. */
bool BeginOperation(Database *db, const OperationLock &lock)
{
    if (lock.Failed()) {
        return false;
    }
    ForgetPage(db);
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

}  // namespace

/* ---- Operations ------------------------------------------------------ */

Database *DatabaseOpen(const char *name, int flags, int mode)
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
    return DatabaseOpenFiles(dirName.c_str(), pageName.c_str(), flags, mode);
}

Database *DatabaseOpenFiles(const char *dirName, const char *pageName, int flags, int mode)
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
            || fstat(db->dirFile, &dirStat) < 0) {
        return AbandonOpen(db);
    }
    db->dirBits = DirBitsOfSize(dirStat.st_size);
    return db;
}

void DatabaseClose(Database *db)
{
    if (db == nullptr) {
        errno = EINVAL;
        return;
    }
    close(db->dirFile);
    close(db->pageFile);
    delete db;
}

Datum DatabaseFetch(Database *db, Datum key)
{
    if (!IsValidKey(db, key)) {
        errno = EINVAL;
        return EMPTY_DATUM;
    }
    OperationLock lock(db, LOCK_SH);
    int found;
    if (!BeginOperation(db, lock) || FetchPage(db, key, HashKey(key.bytes, key.size), &found) < 0) {
        db->flags |= DB_IOERROR;
        return EMPTY_DATUM;
    }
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
    int found;
    if (!BeginOperation(db, lock) || FetchPage(db, key, hash, &found) < 0) {
        return IoFailure(db);
    }
    if (mode != STORE_REPLACE && found != 0) {
        return 1;
    }

    StorePlan plan;
    StartPlan(db, plan);
    if (found != 0) {
        PageDeleteAt(plan.keyPage, found);
    }
    if (!MakeRoom(plan, hash, key.size + value.size)) {
        return IoFailure(db);
    }
    PagePut(plan.keyPage, key, value);
    if (WritePlan(db, plan) < 0) {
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
    OperationLock lock(db, LOCK_EX);
    int found;
    if (!BeginOperation(db, lock) || FetchPage(db, key, HashKey(key.bytes, key.size), &found) < 0) {
        return IoFailure(db);
    }
    if (found == 0) {
        return -1;
    }
    char page[PAGE_SIZE];
    std::memcpy(page, db->pageBuffer, PAGE_SIZE);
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
 * storage order.  The end of the iteration also sets DB_IOERROR.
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
    if (!BeginOperation(db, lock)) {
        return IoFailure(db);
    }
    for (Datum key = FirstKey(db); key.bytes != nullptr; key = IterationStep(db)) {
        if (!visit(key, data)) {
            return 0;
        }
    }
    return db->iterationFailed ? -1 : 0;
}
