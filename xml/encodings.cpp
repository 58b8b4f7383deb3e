/*
 * encodings.cpp --
 *
 *	Encodings that expat does not know itself (it reads UTF-8, UTF-16,
 *	ISO-8859-1 and US-ASCII).  A document in another single-byte
 *	encoding that Tcl has (windows-1252, ISO-8859-15, KOI8-R, ...) is read
 *	through a table of its 256 bytes built from Tcl's conversion; any
 *	other encoding stays unknown, and expat fails the parse with its
 *	message for it.
 */

#include <cctype>
#include <cstdio>
#include <cstring>

#include "parser.h"

namespace ekvarxml {

namespace {

/* Longest encoding name looked up in Tcl. */
constexpr size_t NAME_LIMIT = 64;

/* Whether `text` starts with `prefix`; `rest` points behind it. */
bool StartsWith(const char *text, const char *prefix, const char **rest)
{
    size_t length = std::strlen(prefix);
    if (std::strncmp(text, prefix, length) != 0) {
        return false;
    }
    *rest = text + length;
    return true;
}

/*
 * Tcl's name of an encoding given by its XML (IANA) name: lower case,
 * "iso-8859-N" as "iso8859-N", "windows-N" and "ibmN" as "cpN",
 * "macintosh" as "macRoman".  False for names too long to be one.
 */
bool TclEncodingName(const char *xmlName, char *out, size_t size)
{
    char lower[NAME_LIMIT];
    size_t length = std::strlen(xmlName);
    if (length == 0 || length >= sizeof lower) {
        return false;
    }
    for (size_t i = 0; i <= length; i++) {
        lower[i] = (char) std::tolower((unsigned char) xmlName[i]);
    }
    const char *rest;
    if (StartsWith(lower, "iso-8859-", &rest) || StartsWith(lower, "iso_8859-", &rest)) {
        std::snprintf(out, size, "iso8859-%s", rest);
    } else if (StartsWith(lower, "windows-", &rest) || StartsWith(lower, "ibm", &rest)) {
        std::snprintf(out, size, "cp%s", rest);
    } else if (std::strcmp(lower, "macintosh") == 0) {
        std::snprintf(out, size, "macRoman");
    } else {
        std::snprintf(out, size, "%s", lower);
    }
    return true;
}

/* Outcomes of OneCharacter besides a character. */
constexpr int NO_CHARACTER = -1;   /* the bytes do not convert */
constexpr int NOT_ONE_CHARACTER = -2;  /* they convert, but not to one character */

/*
 * Converts `length` bytes with Tcl as a whole text: the one character they
 * stand for, or one of the outcomes above.  Which error code Tcl gives for
 * bytes that do not convert varies between releases (a lone lead byte of a
 * multi-byte encoding is TCL_CONVERT_MULTIBYTE in some and
 * TCL_CONVERT_SYNTAX in others), so every failure counts the same.
 */
int OneCharacter(Tcl_Encoding encoding, const char *bytes, int length)
{
    char out[16];
    int read = 0;
    int wrote = 0;
    int result = Tcl_ExternalToUtf(nullptr, encoding, bytes, length, TCL_ENCODING_START | TCL_ENCODING_END |
                                   TCL_ENCODING_STOPONERROR, nullptr, out, sizeof out, &read, &wrote, nullptr);
    if (result != TCL_OK || read != length) {
        return NO_CHARACTER;
    }
    Tcl_UniChar ch = 0;
    int used = wrote > 0 ? Tcl_UtfToUniChar(out, &ch) : 0;
    return used == wrote && wrote > 0 ? (int) ch : NOT_ONE_CHARACTER;
}

/* Whether byte `lead` followed by some byte makes one character: then the
 * encoding is not a single-byte one. */
bool StartsMultiByteCharacter(Tcl_Encoding encoding, int lead)
{
    for (int next = 0; next < 256; next++) {
        const char pair[2] = {(char) lead, (char) next};
        if (OneCharacter(encoding, pair, 2) >= 0) {
            return true;
        }
    }
    return false;
}

/* Fills expat's table of an encoding from Tcl's, -1 for a byte that is no
 * character; false when the encoding is not a single-byte one. */
bool FillByteTable(Tcl_Encoding encoding, XML_Encoding *info)
{
    for (int b = 0; b < 256; b++) {
        const char byte = (char) b;
        int ch = OneCharacter(encoding, &byte, 1);
        if (ch == NOT_ONE_CHARACTER || (ch == NO_CHARACTER && StartsMultiByteCharacter(encoding, b))) {
            return false;
        }
        info->map[b] = ch;
    }
    return true;
}

}  // namespace

int UnknownEncoding(void * /* parser record */, const XML_Char *name, XML_Encoding *info)
{
    char tclName[NAME_LIMIT + 8];
    if (name == nullptr || !TclEncodingName(name, tclName, sizeof tclName)) {
        return XML_STATUS_ERROR;
    }
    /* Names of encodings that are not byte tables (Tcl's "unicode" is
     * UTF-16 in the machine's order; "identity" passes bytes on). */
    if (std::strcmp(tclName, "unicode") == 0 || std::strcmp(tclName, "identity") == 0) {
        return XML_STATUS_ERROR;
    }
    Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, tclName);
    if (encoding == nullptr) {
        return XML_STATUS_ERROR;
    }
    bool filled = FillByteTable(encoding, info);
    Tcl_FreeEncoding(encoding);
    if (!filled) {
        return XML_STATUS_ERROR;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

}  // namespace ekvarxml
