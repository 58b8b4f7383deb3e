/*
 * storedform.cpp --
 *
 *	Turning Tcl strings into the bytes the files hold and back (see
 *	storedform.h).  Plain strings, the common case, are only scanned:
 *	the copy and conversion run only where a NUL or a character beyond
 *	the Basic Multilingual Plane occurs.
 */

#include "storedform.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace storage {
namespace {

/* The form the running Tcl keeps in its strings. */
WideForm tclWideForm = WideForm::SurrogatePairs;

/* A size for the engine: beyond its int range (Tcl 9 strings) it stays at
 * the largest, which no page holds, so the engine refuses it as too large. */
int DatumSize(Tcl_Size size) { return static_cast<int>(std::min<Tcl_Size>(size, INT_MAX)); }

unsigned Byte(const char *bytes, size_t i) { return static_cast<unsigned char>(bytes[i]); }

bool IsContinuation(unsigned byte) { return (byte & 0xC0) == 0x80; }

/* The code point of the surrogate pair at `bytes` (ED A0..AF xx, then ED
 * B0..BF xx), or 0 when none starts there. */
uint32_t SurrogatePairAt(const char *bytes, size_t left)
{
    if (left < 6 || Byte(bytes, 0) != 0xED || (Byte(bytes, 1) & 0xF0) != 0xA0 || !IsContinuation(Byte(bytes, 2))
            || Byte(bytes, 3) != 0xED || (Byte(bytes, 4) & 0xF0) != 0xB0 || !IsContinuation(Byte(bytes, 5))) {
        return 0;
    }
    uint32_t high = (Byte(bytes, 1) & 0x0F) << 6 | (Byte(bytes, 2) & 0x3F);
    uint32_t low = (Byte(bytes, 4) & 0x0F) << 6 | (Byte(bytes, 5) & 0x3F);
    return 0x10000 + (high << 10 | low);
}

/* The code point of the four-byte character at `bytes`, or 0. */
uint32_t FourByteCharacterAt(const char *bytes, size_t left)
{
    if (left < 4 || (Byte(bytes, 0) & 0xF8) != 0xF0 || !IsContinuation(Byte(bytes, 1))
            || !IsContinuation(Byte(bytes, 2)) || !IsContinuation(Byte(bytes, 3))) {
        return 0;
    }
    uint32_t point = (Byte(bytes, 0) & 0x07) << 18 | (Byte(bytes, 1) & 0x3F) << 12
                     | (Byte(bytes, 2) & 0x3F) << 6 | (Byte(bytes, 3) & 0x3F);
    return point >= 0x10000 && point <= 0x10FFFF ? point : 0;
}

/* The length of the wide character at `bytes` in the form it is in, or 0
 * when none starts there. */
int WideCharacterAt(const char *bytes, size_t left, uint32_t *point)
{
    if ((*point = SurrogatePairAt(bytes, left)) != 0) {
        return 6;
    }
    if ((*point = FourByteCharacterAt(bytes, left)) != 0) {
        return 4;
    }
    return 0;
}

/* Whether the bytes hold a byte of F0 or above, the first byte of every
 * four-byte character: eight bytes at a time (the bytes whose high four
 * bits are all set are the zero bytes of the word masked and flipped). */
bool HasFourByteLead(const char *bytes, size_t length)
{
    constexpr uint64_t high = UINT64_C(0xF0F0F0F0F0F0F0F0), ones = UINT64_C(0x0101010101010101);
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        uint64_t flipped = (word & high) ^ high;
        if (((flipped - ones) & ~flipped & (ones << 7)) != 0) {
            return true;
        }
    }
    for (; i < length; i++) {
        if (Byte(bytes, i) >= 0xF0) {
            return true;
        }
    }
    return false;
}

/* Whether the bytes hold a surrogate pair: ED starts them, and the
 * Hangul syllables, which also start with ED, are passed over. */
bool HasSurrogatePair(const char *bytes, size_t length)
{
    const char *end = bytes + length;
    for (const char *p = bytes; (p = static_cast<const char *>(std::memchr(p, '\xED', end - p))) != nullptr; p++) {
        if (SurrogatePairAt(p, end - p) != 0) {
            return true;
        }
    }
    return false;
}

/* Whether the bytes may hold a wide character in either form. */
bool MayHaveWide(const char *bytes, size_t length)
{
    return HasFourByteLead(bytes, length) || HasSurrogatePair(bytes, length);
}

/*
 * Whether all bytes are ASCII other than the zero byte (when `zeroToo`):
 * such bytes need no conversion either way, and most keys and values
 * are made of them.  Eight bytes at a time, the last eight overlapping
 * the ones before; a zero byte is a zero byte of the word (the usual
 * test, exact for words without high bits, which the first test finds).
 */
bool IsPlainAscii(const char *bytes, size_t length, bool zeroToo)
{
    constexpr uint64_t ones = UINT64_C(0x0101010101010101), highs = ones << 7;
    auto plain = [&](size_t at) {
        uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        return (word & highs) == 0 && (!zeroToo || ((word - ones) & ~word & highs) == 0);
    };
    if (length < 8) {
        for (size_t i = 0; i < length; i++) {
            if (Byte(bytes, i) >= 0x80 || (zeroToo && bytes[i] == '\0')) {
                return false;
            }
        }
        return true;
    }
    for (size_t i = 0; i + 8 < length; i += 8) {
        if (!plain(i)) {
            return false;
        }
    }
    return plain(length - 8);
}

void AppendWide(Tcl_DString *out, uint32_t point, WideForm wide)
{
    unsigned char bytes[6];
    int size;
    if (wide == WideForm::FourBytes) {
        bytes[0] = static_cast<unsigned char>(0xF0 | point >> 18);
        bytes[1] = static_cast<unsigned char>(0x80 | (point >> 12 & 0x3F));
        bytes[2] = static_cast<unsigned char>(0x80 | (point >> 6 & 0x3F));
        bytes[3] = static_cast<unsigned char>(0x80 | (point & 0x3F));
        size = 4;
    } else {
        uint32_t offset = point - 0x10000;
        uint32_t units[2] = {0xD800 | offset >> 10, 0xDC00 | (offset & 0x3FF)};
        for (int i = 0; i < 2; i++) {
            bytes[3 * i] = 0xED;
            bytes[3 * i + 1] = static_cast<unsigned char>(0x80 | (units[i] >> 6 & 0x3F));
            bytes[3 * i + 2] = static_cast<unsigned char>(0x80 | (units[i] & 0x3F));
        }
        size = 6;
    }
    Tcl_DStringAppend(out, reinterpret_cast<const char *>(bytes), size);
}

/*
 * Appends `bytes` to `out` with wide characters in `wide` and NUL turned
 * from Tcl's two bytes C0 80 into a zero byte (`toFiles`) or back.  Runs
 * without anything to change are appended whole.
 */
void Convert(const char *bytes, size_t length, WideForm wide, bool toFiles, Tcl_DString *out)
{
    size_t run = 0;
    for (size_t i = 0; i < length;) {
        uint32_t point;
        int size = 0;
        const char *replacement = nullptr;
        if (toFiles && Byte(bytes, i) == 0xC0 && i + 1 < length && Byte(bytes, i + 1) == 0x80) {
            replacement = "";
            size = 2;
        } else if (!toFiles && bytes[i] == '\0') {
            replacement = "\xC0\x80";
            size = 1;
        } else if ((size = WideCharacterAt(bytes + i, length - i, &point)) == 0
                   || (size == 4) == (wide == WideForm::FourBytes)) {
            i += size > 0 ? static_cast<size_t>(size) : 1;
            continue;
        }
        Tcl_DStringAppend(out, bytes + run, static_cast<Tcl_Size>(i - run));
        if (replacement != nullptr) {
            Tcl_DStringAppend(out, replacement, toFiles ? 1 : 2);
        } else {
            AppendWide(out, point, wide);
        }
        i += static_cast<size_t>(size);
        run = i;
    }
    Tcl_DStringAppend(out, bytes + run, static_cast<Tcl_Size>(length - run));
}

}  // namespace

void LearnTclWideForm()
{
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    if (utf8 == nullptr) {
        return;
    }
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(utf8, "\xF0\x9F\x98\x80", 4, &converted);
    tclWideForm = Tcl_DStringLength(&converted) == 4 ? WideForm::FourBytes : WideForm::SurrogatePairs;
    Tcl_DStringFree(&converted);
    Tcl_FreeEncoding(utf8);
}

StoredForm::StoredForm(Tcl_Obj *value, WideForm wide)
{
    Tcl_Size length;
    const char *bytes = Tcl_GetStringFromObj(value, &length);
    size_t size = static_cast<size_t>(length);
    if (IsPlainAscii(bytes, size, false)
            || (!(hasWide_ = MayHaveWide(bytes, size)) && std::memchr(bytes, '\xC0', size) == nullptr)) {
        datum_ = {bytes, DatumSize(length + 1)};
        return;
    }
    Tcl_DStringInit(&buffer_);
    buffered_ = true;
    Convert(bytes, size, wide, true, &buffer_);
    Tcl_DStringAppend(&buffer_, "", 1);
    datum_ = {Tcl_DStringValue(&buffer_), DatumSize(Tcl_DStringLength(&buffer_))};
}

StoredForm::~StoredForm()
{
    if (buffered_) {
        Tcl_DStringFree(&buffer_);
    }
}

Tcl_Obj *StringOfStored(Datum item)
{
    size_t length = item.size > 0 ? static_cast<size_t>(item.size - 1) : 0;
    const char *bytes = item.bytes;
    if (IsPlainAscii(bytes, length, true)) {
        return Tcl_NewStringObj(bytes, static_cast<Tcl_Size>(length));
    }
    bool foreignWide = tclWideForm == WideForm::FourBytes ? HasSurrogatePair(bytes, length)
                                                         : HasFourByteLead(bytes, length);
    if (!foreignWide && std::memchr(bytes, '\0', length) == nullptr) {
        return Tcl_NewStringObj(bytes, static_cast<Tcl_Size>(length));
    }
    Tcl_DString string;
    Tcl_DStringInit(&string);
    Convert(bytes, length, tclWideForm, false, &string);
    Tcl_Obj *result = Tcl_NewStringObj(Tcl_DStringValue(&string), Tcl_DStringLength(&string));
    Tcl_DStringFree(&string);
    return result;
}

}  // namespace storage
