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
    int64_t cachedPage = -1;    /* page held in pageBuffer, -1 for none */
    char pageBuffer[PAGE_SIZE] = {};

    /* Directory blocks read so far, by block number (null: not read yet).
     * A walk through the trie crosses into later blocks as it goes deeper;
     * keeping every block means each is read once per handle, not once
     * per lookup. */
    std::vector<std::unique_ptr<unsigned char[]>> dirBlocks;
};

Database *DatabaseOpen(const char *name, int flags, int mode);
Database *DatabaseOpenFiles(const char *dirName, const char *pageName, int flags, int mode);
void      DatabaseClose(Database *db);
Datum     DatabaseFetch(Database *db, Datum key);
int       DatabaseStore(Database *db, Datum key, Datum value, int mode);
int       DatabaseDelete(Database *db, Datum key);
Datum     DatabaseFirstKey(Database *db);
Datum     DatabaseNextKey(Database *db);

#endif /* EKVAR_STORE_SDBM_H */
