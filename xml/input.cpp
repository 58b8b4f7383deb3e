/*
 * input.cpp --
 *
 *	Feeding text to a record's expat parser and reporting the outcome.
 *	A Tcl string holds characters, so it is handed to expat as UTF-8 and
 *	the document's declared encoding does not apply; a byte array (a file
 *	read in binary, `encoding convertto`) is handed over as it is, and
 *	expat reads it in the encoding its byte order mark or declaration
 *	names.  The kind of the first piece decides for the whole document.
 */

#include <climits>
#include <cstring>

#include "parser.h"

namespace ekvarxml {

namespace {

/* The type of byte arrays, read from a new one: Tcl 9.0 no longer
 * registers it under its name. */
const Tcl_ObjType *ByteArrayType()
{
    Tcl_Obj *bytes = Tcl_NewByteArrayObj(nullptr, 0);
    const Tcl_ObjType *type = bytes->typePtr;
    Tcl_DecrRefCount(bytes);
    return type;
}

/* A byte array with no string form: the value is bytes, not characters. */
bool IsPureByteArray(Tcl_Obj *value)
{
    static const Tcl_ObjType *const byteArrayType = ByteArrayType();
    return value->typePtr == byteArrayType && value->bytes == nullptr;
}

/*
 * Whether Tcl's form of a string differs from standard UTF-8: Tcl writes
 * the character NUL as C0 80 and characters beyond the Basic Multilingual
 * Plane as surrogate pairs (ED A0..BF ..).
 */
bool DiffersFromUtf8(const char *text, Tcl_Size length)
{
    const char *end = text + length;
    static const int markers[] = {0xC0, 0xED};
    for (int marker : markers) {
        const char *at = text;
        while ((at = (const char *) std::memchr(at, marker, end - at)) != nullptr && at + 1 < end) {
            unsigned char next = (unsigned char) at[1];
            if ((marker == 0xC0 && next == 0x80) || (marker == 0xED && next >= 0xA0)) {
                return true;
            }
            at++;
        }
    }
    return false;
}

/* Whether Tcl's text ends with the first half of a surrogate pair. */
bool EndsInHighSurrogate(const char *text, Tcl_Size length)
{
    const unsigned char *end = (const unsigned char *) text + length;
    return length >= 3 && end[-3] == 0xED && end[-2] >= 0xA0 && end[-2] <= 0xAF;
}

/*
 * The text of one piece as expat is to read it; `converted` holds it when
 * it had to be rewritten.  A script that cuts a string into pieces by
 * index can cut a surrogate pair in two: the first half waits for the next
 * piece, so that the character reaches expat whole.
 */
const char *PieceBytes(Parser *p, Tcl_Obj *data, Tcl_Size *length, Tcl_DString *converted, bool *wasConverted)
{
    *wasConverted = false;
    if (p->input == INPUT_BYTES) {
        return (const char *) Tcl_GetByteArrayFromObj(data, length);
    }
    const char *text = Tcl_GetStringFromObj(data, length);
    bool holdBack = !p->final && EndsInHighSurrogate(text, *length);
    if (p->pendingLength == 0 && !holdBack && !DiffersFromUtf8(text, *length)) {
        return text;
    }
    Tcl_DString joined;
    Tcl_DStringInit(&joined);
    Tcl_DStringAppend(&joined, p->pending, p->pendingLength);
    Tcl_DStringAppend(&joined, text, *length);
    p->pendingLength = 0;
    Tcl_Size joinedLength = Tcl_DStringLength(&joined);
    if (!p->final && EndsInHighSurrogate(Tcl_DStringValue(&joined), joinedLength)) {
        joinedLength -= 3;
        std::memcpy(p->pending, Tcl_DStringValue(&joined) + joinedLength, 3);
        p->pendingLength = 3;
    }
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_UtfToExternalDString(utf8, Tcl_DStringValue(&joined), joinedLength, converted);
    Tcl_FreeEncoding(utf8);
    Tcl_DStringFree(&joined);
    *wasConverted = true;
    *length = Tcl_DStringLength(converted);
    return Tcl_DStringValue(converted);
}

/* Starts a fresh expat parser when the previous document was finished;
 * the final flag stays as the script set it. */
bool ReadyForText(Parser *p)
{
    if (p->expat != nullptr && !p->documentDone) {
        return true;
    }
    int final = p->final;
    bool ready = RenewExpat(p);
    p->final = final;
    return ready;
}

/*
 * Restores the return options of a handler's error: its error code and
 * error stack, and its trace as the start of errorInfo rather than as an
 * option, which would tell Tcl that the trace is complete and make it
 * leave out the parse call and its callers.
 */
void RestoreHandlerOptions(Tcl_Interp *interp, Tcl_Obj *savedOptions)
{
    Tcl_Obj *options = Tcl_DuplicateObj(savedOptions);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *trace = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &trace);
    if (trace != nullptr) {
        Tcl_IncrRefCount(trace);
        Tcl_DictObjRemove(nullptr, options, key);
    }
    Tcl_SetReturnOptions(interp, options);
    if (trace != nullptr) {
        /* An empty errorInfo starts as the result. */
        Tcl_SetObjResult(interp, trace);
        Tcl_AddObjErrorInfo(interp, "", 0);
        Tcl_DecrRefCount(trace);
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
}

/*
 * The failure of a handler script as the parse call's: its message, its
 * error code (EKVAR XML HANDLER code for a script that ended with return
 * or a code of its own) and its trace, which goes on with a line naming
 * the parser and then, as Tcl adds them, the parse call and its callers.
 */
int HandlerError(Parser *p)
{
    Tcl_Interp *interp = p->interp;
    Tcl_ResetResult(interp);
    if (p->savedOptions != nullptr) {
        RestoreHandlerOptions(interp, p->savedOptions);
    } else {
        Tcl_SetObjErrorCode(interp, Tcl_ObjPrintf("EKVAR XML HANDLER %d", p->savedCode));
    }
    Tcl_SetObjResult(interp, p->savedResult);
    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (handler script of XML parser \"%s\")",
                                                   Tcl_GetString(p->name)));
    return TCL_ERROR;
}

/* The completion of a parse call, with its result or error message. */
int Report(Parser *p, bool parsed)
{
    if (p->deleted) {
        return Fail(p->interp, p->savedResult, "DELETED");
    }
    if (!parsed) {
        return ParseError(p);
    }
    if (p->status == STATUS_ERROR) {
        return HandlerError(p);
    }
    Tcl_ResetResult(p->interp);
    return TCL_OK;
}

/*
 * Parses a copy of the piece in expat's own buffer: the handler scripts
 * may change the type of the value the piece came from (a byte array read
 * as a list frees its bytes), which must not pull the text away from
 * under expat.
 */
bool ParseCopy(Parser *p, const char *bytes, int length)
{
    if (length == 0) {
        return XML_Parse(p->expat, "", 0, p->final) == XML_STATUS_OK;
    }
    void *buffer = XML_GetBuffer(p->expat, length);
    if (buffer == nullptr) {
        return false;
    }
    std::memcpy(buffer, bytes, length);
    return XML_ParseBuffer(p->expat, length, p->final) == XML_STATUS_OK;
}

}  // namespace

int ParseText(Parser *p, Tcl_Obj *data)
{
    Tcl_Interp *interp = p->interp;
    if (p->parsing) {
        return Fail(interp, Tcl_ObjPrintf("parser \"%s\" is already parsing", Tcl_GetString(p->name)), "BUSY");
    }
    if (!ReadyForText(p)) {
        return FailForMemory(interp, "unable to create expat parser");
    }
    if (p->input == INPUT_UNDECIDED) {
        p->input = IsPureByteArray(data) ? INPUT_BYTES : INPUT_TEXT;
        if (p->input == INPUT_TEXT) {
            XML_SetEncoding(p->expat, "UTF-8");
        }
    }
    Tcl_DString converted;
    bool wasConverted;
    Tcl_Size length;
    const char *bytes = PieceBytes(p, data, &length, &converted, &wasConverted);
    if (length > INT_MAX) {
        if (wasConverted) {
            Tcl_DStringFree(&converted);
        }
        /* expat takes pieces of at most INT_MAX bytes; a Tcl 9 string
         * can be longer. */
        return Fail(interp,
                    Tcl_ObjPrintf("piece is longer than the parser's limit of %d bytes: parse it in shorter pieces",
                                  INT_MAX),
                    "TOOLONG");
    }

    p->status = STATUS_NORMAL;
    p->skipDepth = 0;
    DropSavedResult(p);
    Tcl_Preserve(interp);
    p->parsing = true;
    bool parsed = ParseCopy(p, bytes, length);
    if (!p->deleted) {
        FlushText(p); /* text at the end of the piece, also before an error */
    }
    p->parsing = false;
    if (wasConverted) {
        Tcl_DStringFree(&converted);
    }
    if (p->final) {
        p->documentDone = true;
    }
    int code = Report(p, parsed);
    if (p->deleted) {
        FreeParser(p);
    }
    Tcl_Release(interp);
    return code;
}

}  // namespace ekvarxml
