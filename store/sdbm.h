/*
 * sdbm.h --
 *
 *	A hashed key/value database in two files that grows by splitting
 *	pages.  The page file ("<name>.pag") is an array of pages (pair.h);
 *	the directory file ("<name>.dir") is a bitmap whose set bits mark the
 *	pages that have been split, read as a binary trie over the key hash.
 *
 *	Errors are reported as the C library does: a result of -1 or the empty
 *	datum, errno, and the sticky flags DB_IOERROR and DB_READONLY of the
 *	handle.  Every value read from either file is checked before use, so a
 *	damaged file gives DB_IOERROR, never a wild access.
 *
 *	Handles on the same files, in one process or in several, coordinate.
 *	A shared handle holds a shared lock (flock) of the page file for its
 *	life, and every operation holds a lock of the directory file, shared
 *	for reading and exclusive for changes, and checks what it has cached
 *	against the files, which another handle may have changed since (an
 *	iteration does so once per page: the steps within a page answer from
 *	the copy it read).  An exclusive handle holds exclusive locks of both
 *	files for its life, so no other handle can open them, and trusts what
 *	it has cached: an operation makes no system call but its writes.  A
 *	batch gives a shared handle the same for a while.  The file format is
 *	untouched, so programs that do not lock still read and write the same
 *	files (without that protection).
 *
 *	A writer killed at any moment leaves files that read consistently:
 *	pairs that a split left behind on their old page, and pages written
 *	for a split whose directory bit never was, are not where the directory
 *	sends their keys, and lookups, iteration and stores all ignore them.
 */

#ifndef EKVAR_STORE_SDBM_H
#define EKVAR_STORE_SDBM_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pair.h"

constexpr int DIR_BLOCK_SIZE = 4096;
constexpr int DIR_BLOCK_BITS = DIR_BLOCK_SIZE * 8;
constexpr int MAX_PAIR_SIZE = 1008;   /* key size + value size */
constexpr int SPLTMAX = 10;           /* page splits per insertion */
constexpr int MAX_DEPTH = 31;         /* deepest level of the trie */
constexpr int WALK_MEMO_DEPTH = 8;    /* levels of walks a handle remembers */

/* Handle flags; once set they stay set. */
constexpr int DB_READONLY = 1;
constexpr int DB_IOERROR = 2;

/* How a handle shares its files (DatabaseOpenWith). */
struct OpenOptions {
    bool exclusive = false;     /* hold the files alone for the handle's life */
    int timeoutMs = 0;          /* how long to wait for another handle's lock */
};

/* Pages an exclusive handle or a batch keeps at most; beyond, the cache
 * starts again empty. */
constexpr size_t PAGE_CACHE_LIMIT = 32768;

/* Store modes. */
constexpr int STORE_INSERT = 0;
constexpr int STORE_REPLACE = 1;

struct Database {
    int dirFile = -1;           /* descriptor of the directory file */
    int pageFile = -1;          /* descriptor of the page file */
    int flags = 0;              /* DB_READONLY, DB_IOERROR */
    int64_t dirBits = 0;        /* bits the directory is taken to have */
    int64_t currentBit = 0;     /* trie node of the page last located */
    uint32_t hashMask = 0;      /* 2^depth - 1 of the page last located */
    int64_t iterationPage = 0;  /* page of the key iteration */
    int iterationKey = 0;       /* 1-based pair index within that page */
    bool iterationFailed = false; /* the iteration ended on a read error */
    int64_t cachedPage = -1;    /* page held in pageBuffer, -1 for none */
    char pageBuffer[PAGE_SIZE] = {};

    uint64_t pageVersion = 0;   /* changes whenever pageBuffer does */

    bool exclusive = false;     /* both files locked for the handle's life */
    int batchDepth = 0;         /* batches in progress (shared handles) */
    bool dirFresh = false;      /* the cached directory is the file's, as
                                 * read under the lock held now */
    dev_t device = 0;           /* identity of the directory file, which */
    ino_t inode = 0;            /* batches of this thread are known by */

    /* Pages read or written while the handle holds its files alone
     * (exclusive, or in a batch), by page number. */
    std::unordered_map<int64_t, std::unique_ptr<char[]>> pageCache;
    int64_t pageFileSize = -1;  /* known while trusted; -1: ask the file */

    /* Directory blocks read so far, by block number (null: not read yet;
     * dirBlockValid false: to be read again before use).  A walk through
     * the trie crosses into later blocks as it goes deeper; keeping the
     * blocks means each is read once until another handle splits a page
     * that a walk of this one reaches, not once per lookup. */
    std::vector<std::unique_ptr<unsigned char[]>> dirBlocks;
    std::vector<bool> dirBlockValid;
    /* Where the walk through the cached directory is after the first
     * WALK_MEMO_DEPTH levels (or where it ends before), plus one, by the
     * hash's low bits; 0 for not walked yet.  Forgotten whenever the
     * cached directory changes, so the upper levels of the trie are
     * walked once, not at every lookup. */
    uint16_t walkMemo[1 << WALK_MEMO_DEPTH] = {};

    /* The iteration walks a copy of its page taken when it entered the
     * page, so that changes made between two steps neither shift keys
     * past it nor make it return a pair twice from the same page.
     * iterationVersion is the pageVersion the copy was taken from. */
    char iterationBuffer[PAGE_SIZE] = {};
    uint64_t iterationVersion = 0;
    /* The iteration page is a leaf, with iterationMask, for as long as it
     * holds the bytes of iterationBuffer (shown by them alone). */
    bool iterationLeafByContent = false;
    uint32_t iterationMask = 0;
    /* The copy was shown under the lock to be the page of a leaf; the
     * following steps answer from it without the lock until it is used up
     * or this handle writes (pagesWritten differs from iterationWrites). */
    bool iterationSnapshot = false;
    uint64_t iterationWrites = 0;
    uint64_t pagesWritten = 0;  /* page writes of this handle so far */
};

/* Whether the handle may trust what it has cached: nobody else writes. */
inline bool IsTrusted(const Database *db)
{
    return db->exclusive || db->batchDepth > 0;
}

Database *DatabaseOpen(const char *name, int flags, int mode);
Database *DatabaseOpenFiles(const char *dirName, const char *pageName, int flags, int mode);
/* DatabaseOpen with a way of sharing: a shared open fails with
 * EWOULDBLOCK while an exclusive handle holds the files, an exclusive one
 * while any other handle has them open; both wait up to timeoutMs for
 * that to end. */
Database *DatabaseOpenWith(const char *name, int flags, int mode, const OpenOptions &options);
void      DatabaseClose(Database *db);
Datum     DatabaseFetch(Database *db, Datum key);
int       DatabaseStore(Database *db, Datum key, Datum value, int mode);
int       DatabaseDelete(Database *db, Datum key);
Datum     DatabaseFirstKey(Database *db);
Datum     DatabaseNextKey(Database *db);

/*
 * Calls `visit` with every key of the database, in iteration order, in one
 * operation under one lock (a whole-database listing sees one state of
 * the files).  The datum is valid during the call only; `visit` returns
 * false to stop early.  Returns 0, or -1 when a page could not be read
 * (DB_IOERROR).  Leaves the iteration state at its end, as an iteration
 * with DatabaseFirstKey and DatabaseNextKey to the end would.
 */
/*
 * A batch: the handle takes the exclusive lock of the directory file and
 * works as an exclusive handle does until the matching DatabaseEndBatch.
 * Batches nest.  Returns 0, or -1 with errno (EDEADLK when another handle
 * of this thread holds a batch of the same files, which would wait for
 * ever).  An exclusive handle needs no lock; its batches only count.
 */
int       DatabaseBeginBatch(Database *db);
void      DatabaseEndBatch(Database *db);
/* Whether another handle of this thread holds a batch of the same files:
 * an operation of `db` would then fail with EDEADLK. */
bool      DatabaseHeldByOtherBatch(const Database *db);

int       DatabaseForEachKey(Database *db, bool (*visit)(Datum key, void *data), void *data);

#endif /* EKVAR_STORE_SDBM_H */
