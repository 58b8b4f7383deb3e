/*
 * parser.h --
 *
 *	The parser record of the XML library: one per parser command, owned
 *	by the command, wrapping one expat parser.  Declares what the files
 *	of the library share: creating and freeing the expat parser with the
 *	binding's handlers (handlers.cpp), feeding it text (input.cpp),
 *	resolving encodings that expat does not know itself (encodings.cpp)
 *	and reporting errors with their error codes (errors.cpp).
 */

#ifndef EKVAR_XML_PARSER_H
#define EKVAR_XML_PARSER_H

#include <expat.h>
#include <tcl.h>
#include <tclcompat.h>

namespace ekvarxml {

/* The handler script slots, in the order of the options that set them. */
enum HandlerSlot {
    HANDLER_ELEMENT_START,
    HANDLER_ELEMENT_END,
    HANDLER_CHARACTER_DATA,
    HANDLER_PROCESSING_INSTRUCTION,
    HANDLER_DEFAULT,
    HANDLER_UNPARSED_ENTITY_DECL,
    HANDLER_NOTATION_DECL,
    HANDLER_EXTERNAL_ENTITY,
    HANDLER_UNKNOWN_ENCODING,
    HANDLER_COUNT
};

/* Outcome of the handler scripts during one parse call. */
enum ParseStatus {
    STATUS_NORMAL = 0,
    STATUS_ERROR = 1,
    STATUS_BREAK = 3,
    STATUS_SKIP = 4
};

/* How the text of the document being parsed reaches expat: decided by the
 * first piece of each document. */
enum InputMode {
    INPUT_UNDECIDED,
    INPUT_TEXT,  /* Tcl strings: characters, handed over as UTF-8 */
    INPUT_BYTES  /* byte arrays: the document's own encoding */
};

struct Parser {
    XML_Parser expat;
    Tcl_Interp *interp;
    Tcl_Obj *name;
    int final;
    int status;
    Tcl_Obj *savedResult;
    Tcl_Obj *savedOptions;  /* return options of a failed handler, or NULL */
    int savedCode;          /* completion code of the failed handler */
    int skipDepth;
    Tcl_Obj *handlers[HANDLER_COUNT];
    Tcl_Obj *baseUrl;       /* kept for the fresh expat parsers, or NULL */
    InputMode input;
    bool documentDone;      /* a final chunk was parsed: next text is a new document */
    bool parsing;           /* XML_Parse is running (a handler script may be too) */
    bool deleted;           /* the command was deleted while parsing */
    Tcl_HashTable words;    /* element and attribute names and short texts, shared */
    int wordCount;
    Tcl_DString text;       /* character data not yet delivered */
    char pending[3];        /* first half of a surrogate pair cut off a piece */
    int pendingLength;
};

/* Delivers the character data gathered since the last other event as one
 * event; called before every other event and at the end of each piece. */
void FlushText(Parser *p);

/* Sets up the table of shared words and the text buffer of a new record;
 * FreeWords frees both. */
void InitWords(Parser *p);
void FreeWords(Parser *p);

/* Creates the expat parser of a record with the binding's handlers
 * (handlers.cpp); false when expat cannot allocate one. */
bool CreateExpat(Parser *p);

/* Frees the record's expat parser and makes a fresh one: the partial
 * document is forgotten, the handler scripts and base URL are kept. */
bool RenewExpat(Parser *p);

/* Registers expat's default handler while the record has a default
 * script, and removes it otherwise. */
void SyncDefaultHandler(Parser *p);

/* Drops the result saved from a failed handler. */
void DropSavedResult(Parser *p);

/* Parses one piece of text with the final flag of the record; the Tcl
 * completion code, with the error in the interpreter (input.cpp). */
int ParseText(Parser *p, Tcl_Obj *data);

/* The record's expat callback for encodings expat does not know
 * (encodings.cpp). */
int UnknownEncoding(void *data, const XML_Char *name, XML_Encoding *info);

/* Sets the error `message` with the error code {EKVAR XML kind}; answers
 * TCL_ERROR (errors.cpp). */
int Fail(Tcl_Interp *interp, Tcl_Obj *message, const char *kind);

/* Sets the error `message` of an allocation that failed inside expat, with
 * the error code {EKVAR MEMORY}; answers TCL_ERROR. */
int FailForMemory(Tcl_Interp *interp, const char *message);

/* Sets the error of the record's failed parse: expat's message with line
 * and column, and the code {EKVAR XML PARSE name line column}; answers
 * TCL_ERROR. */
int ParseError(Parser *p);

/* Frees the record and everything it holds. */
void FreeParser(Parser *p);

/* The command `expat name ?option value ...?` (parsercmd.cpp). */
extern "C" int ExpatCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

}  // namespace ekvarxml

#endif
