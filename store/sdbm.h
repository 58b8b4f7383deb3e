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
 *	Handles on the same files, in one process or in several, coordinate:
 *	every operation holds an advisory lock (flock) on the directory file,
 *	shared for reading and exclusive for changes, and checks what it has
 *	cached against the files, which another handle may have changed
 *	since.  The file format is untouched, so programs that do not lock
 *	still read and write the same files (without that protection).
 */

#ifndef EKVAR_STORE_SDBM_H
#define EKVAR_STORE_SDBM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "pair.h"

constexpr int DIR_BLOCK_SIZE = 4096;
constexpr int DIR_BLOCK_BITS = DIR_BLOCK_SIZE * 8;
constexpr int MAX_PAIR_SIZE = 1008;   /* key size + value size */
constexpr int SPLTMAX = 10;           /* page splits per insertion */
constexpr int MAX_DEPTH = 31;         /* deepest level of the trie */

/* Handle flags; once set they stay set. */
constexpr int DB_READONLY = 1;
constexpr int DB_IOERROR = 2;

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

    /* Directory blocks read so far, by block number (null: not read yet;
     * dirBlockValid false: to be read again before use).  A walk through
     * the trie crosses into later blocks as it goes deeper; keeping the
     * blocks means each is read once until another handle splits a page
     * that a walk of this one reaches, not once per lookup. */
    std::vector<std::unique_ptr<unsigned char[]>> dirBlocks;
    std::vector<bool> dirBlockValid;

    /* The iteration walks a copy of its page taken when it entered the
     * page, so that changes made between two steps neither shift keys
     * past it nor make it return a pair twice from the same page.
     * iterationVersion is the pageVersion the copy was taken from. */
    char iterationBuffer[PAGE_SIZE] = {};
    uint64_t iterationVersion = 0;
};

Database *DatabaseOpen(const char *name, int flags, int mode);
Database *DatabaseOpenFiles(const char *dirName, const char *pageName, int flags, int mode);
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
int       DatabaseForEachKey(Database *db, bool (*visit)(Datum key, void *data), void *data);

#endif /* EKVAR_STORE_SDBM_H */
