/*
 * make_seeds.cpp --
 *
 *	Writes a starting corpus for the fuzz target into a directory: a new
 *	database with a script of operations, and images of small real
 *	databases (built with the engine, some of them split) with scripts,
 *	so that mutation starts from valid pages and directories.  The input
 *	layout is the one sdbm_fuzz.cpp reads.
 */

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "sdbm.h"

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Append16(std::string &out, size_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

/* Operations on keys from a small set, so that stores replace and
 * deletes hit. */
std::string Script(std::mt19937 &random, int count)
{
    std::string ops;
    for (int i = 0; i < count; i++) {
        int operation = static_cast<int>(random() % 6);
        std::string key = "key" + std::to_string(random() % 40);
        ops.push_back(static_cast<char>(operation));
        ops.push_back(static_cast<char>(key.size()));
        ops += key;
        if (operation == 1 || operation == 2) {  /* stores: value size and pattern */
            Append16(ops, random() % 4 == 0 ? random() % 1010 : random() % 200);
            ops.push_back(static_cast<char>(random()));
        }
    }
    return ops;
}

std::string Input(bool readOnly, const std::string &dir, const std::string &pages, const std::string &ops)
{
    std::string input(1, readOnly ? 1 : 0);
    Append16(input, dir.size());
    input += dir;
    Append16(input, pages.size());
    input += pages;
    return input + ops;
}

void Save(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    char scratch[] = "/tmp/sdbm-seeds-XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        return 1;
    }
    const std::string base = std::string(scratch) + "/db";
    std::mt19937 random(7);

    Save(out + "/seed-new", Input(false, "", "", Script(random, 300)));
    const int keyCounts[] = {3, 12, 30};
    for (int keys : keyCounts) {
        unlink((base + ".dir").c_str());
        unlink((base + ".pag").c_str());
        Database *db = DatabaseOpen(base.c_str(), O_RDWR | O_CREAT, 0644);
        for (int i = 0; i < keys; i++) {
            std::string key = "key" + std::to_string(i), value(static_cast<size_t>(i * 7 % 150), 'v');
            DatabaseStore(db, {key.data(), static_cast<int>(key.size())},
                          {value.data(), static_cast<int>(value.size())}, STORE_INSERT);
        }
        DatabaseClose(db);
        std::string dir = ReadFile(base + ".dir"), pages = ReadFile(base + ".pag");
        std::string name = out + "/seed-" + std::to_string(keys);
        Save(name, Input(false, dir, pages, Script(random, 60)));
        Save(name + "-readonly", Input(true, dir, pages, Script(random, 20)));
    }
    unlink((base + ".dir").c_str());
    unlink((base + ".pag").c_str());
    rmdir(scratch);
    return 0;
}
