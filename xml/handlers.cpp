/*
 * handlers.cpp --
 *
 *	The expat callbacks of a parser record: each turns one parse event
 *	into an evaluation of its handler script with the event's data
 *	appended as words, and the completion code of the script steers the
 *	rest of the parse (break ends the callbacks, continue skips the rest
 *	of the current element, anything but ok or break ends them with an
 *	error).  Also creates and renews the record's expat parser, which is
 *	where the callbacks are registered.
 */

#include <cstring>
#include <dlfcn.h>

#include "parser.h"

namespace ekvarxml {

namespace {

/* Words of a handler call held on the stack; longer scripts use the heap. */
constexpr int INLINE_WORDS = 16;

/* Attributes whose words are built on the stack; more use the heap. */
constexpr int INLINE_ATTRIBUTE_WORDS = 32;

/*
 * Texts up to this length (element and attribute names, the white space
 * between elements) are made once per parser and shared by all events that
 * carry them: a document repeats them on every element, and a new value
 * costs two allocations and a copy each time.  The table stops growing at
 * WORD_LIMIT entries, so documents of many distinct short texts cannot make
 * it large.
 */
constexpr int SHARED_WORD_LENGTH = 40;
constexpr int WORD_LIMIT = 4096;

/*
 * A Tcl value of expat's UTF-8 text.  Tcl keeps characters beyond the
 * Basic Multilingual Plane as surrogate pairs, so text with a four-byte
 * sequence goes through Tcl's UTF-8 decoder; other text is Tcl's form
 * already.
 */
Tcl_Obj *NewText(const char *text, int length)
{
    if (text == nullptr) {
        return Tcl_NewObj();
    }
    if (length < 0) {
        length = (int) std::strlen(text);
    }
    const unsigned char *bytes = (const unsigned char *) text;
    bool plain = true;
    for (int i = 0; i < length; i++) {
        if (bytes[i] >= 0xF0) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return Tcl_NewStringObj(text, length);
    }
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString converted;
    Tcl_ExternalToUtfDString(utf8, text, length, &converted);
    Tcl_FreeEncoding(utf8);
    Tcl_Obj *value = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    return value;
}

/* A value of expat's text, shared with earlier events of the same text
 * when it is short. */
Tcl_Obj *Word(Parser *p, const char *text, int length)
{
    if (text == nullptr) {
        return Tcl_NewObj();
    }
    if (length < 0) {
        length = (int) std::strlen(text);
    }
    if (length > SHARED_WORD_LENGTH) {
        return NewText(text, length);
    }
    /* Names come NUL-terminated, character data not: the key is a copy. */
    char key[SHARED_WORD_LENGTH + 1];
    std::memcpy(key, text, length);
    key[length] = '\0';
    Tcl_HashEntry *entry;
    if (p->wordCount < WORD_LIMIT) {
        int isNew;
        entry = Tcl_CreateHashEntry(&p->words, key, &isNew);
        if (isNew) {
            Tcl_Obj *word = NewText(text, length);
            Tcl_IncrRefCount(word);
            Tcl_SetHashValue(entry, word);
            p->wordCount++;
        }
    } else {
        entry = Tcl_FindHashEntry(&p->words, key);
        if (entry == nullptr) {
            return NewText(text, length);
        }
    }
    return (Tcl_Obj *) Tcl_GetHashValue(entry);
}

/* Records how a handler script completed (its code and, for a failure,
 * its result). */
void HandlerOutcome(Parser *p, int code)
{
    if (p->deleted) {
        return; /* the deletion's message stands */
    }
    switch (code) {
    case TCL_OK:
        p->status = STATUS_NORMAL;
        break;
    case TCL_BREAK:
        p->status = STATUS_BREAK;
        break;
    case TCL_CONTINUE:
        p->status = STATUS_SKIP;
        p->skipDepth = 1;
        break;
    default:
        p->status = STATUS_ERROR;
        DropSavedResult(p);
        p->savedResult = Tcl_GetObjResult(p->interp);
        Tcl_IncrRefCount(p->savedResult);
        p->savedCode = code;
        if (code == TCL_ERROR) {
            p->savedOptions = Tcl_GetReturnOptions(p->interp, code);
            Tcl_IncrRefCount(p->savedOptions);
        }
        break;
    }
}

/*
 * Evaluates the script of a slot, taken as a list, with `argc` more words
 * at global level, and records its outcome.  The script's words and the
 * arguments are held for the call: the script may replace its own slot or
 * change the value's type while it runs.
 */
void CallHandler(Parser *p, HandlerSlot slot, int argc, Tcl_Obj *const args[])
{
    Tcl_Obj *script = p->handlers[slot];
    Tcl_IncrRefCount(script);
    Tcl_Size scriptWords;
    Tcl_Obj **scriptv;
    if (Tcl_ListObjGetElements(p->interp, script, &scriptWords, &scriptv) != TCL_OK) {
        for (int i = 0; i < argc; i++) {
            Tcl_DecrRefCount(args[i]);
        }
        Tcl_DecrRefCount(script);
        HandlerOutcome(p, TCL_ERROR);
        return;
    }
    int words = scriptWords + argc;
    Tcl_Obj *inlineWords[INLINE_WORDS];
    Tcl_Obj **objv = words <= INLINE_WORDS ? inlineWords : (Tcl_Obj **) ckalloc(words * sizeof(Tcl_Obj *));
    for (int i = 0; i < scriptWords; i++) {
        objv[i] = scriptv[i];
        Tcl_IncrRefCount(objv[i]);
    }
    for (int i = 0; i < argc; i++) {
        objv[scriptWords + i] = args[i];
    }
    int code = Tcl_EvalObjv(p->interp, words, objv, TCL_EVAL_GLOBAL);
    for (int i = 0; i < words; i++) {
        Tcl_DecrRefCount(objv[i]);
    }
    if (objv != inlineWords) {
        ckfree((char *) objv);
    }
    Tcl_DecrRefCount(script);
    HandlerOutcome(p, code);
}

/* Whether the event of a slot is delivered now. */
bool Wanted(const Parser *p, HandlerSlot slot)
{
    return p->handlers[slot] != nullptr && p->status == STATUS_NORMAL;
}

/* Calls the handler of a slot with string arguments (NULL as empty). */
void CallWithStrings(Parser *p, HandlerSlot slot, int argc, const XML_Char *const strings[])
{
    Tcl_Obj *args[5];
    for (int i = 0; i < argc; i++) {
        args[i] = NewText(strings[i], -1);
        Tcl_IncrRefCount(args[i]);
    }
    CallHandler(p, slot, argc, args);
}

void Call1(Parser *p, HandlerSlot slot, Tcl_Obj *arg)
{
    Tcl_IncrRefCount(arg);
    CallHandler(p, slot, 1, &arg);
}

extern "C" void OnElementStart(void *data, const XML_Char *name, const XML_Char **atts)
{
    Parser *p = (Parser *) data;
    FlushText(p);
    if (p->status == STATUS_SKIP) {
        p->skipDepth++;
        return;
    }
    if (!Wanted(p, HANDLER_ELEMENT_START)) {
        return;
    }
    int count = 0;
    while (atts[count] != nullptr && atts[count + 1] != nullptr) {
        count += 2;
    }
    Tcl_Obj *inlineWords[INLINE_ATTRIBUTE_WORDS];
    Tcl_Obj **words = count <= INLINE_ATTRIBUTE_WORDS ? inlineWords : (Tcl_Obj **) ckalloc(count * sizeof(Tcl_Obj *));
    for (int i = 0; i < count; i += 2) {
        words[i] = Word(p, atts[i], -1);
        words[i + 1] = Word(p, atts[i + 1], -1);
    }
    Tcl_Obj *args[2] = {Word(p, name, -1), Tcl_NewListObj(count, words)};
    if (words != inlineWords) {
        ckfree((char *) words);
    }
    Tcl_IncrRefCount(args[0]);
    Tcl_IncrRefCount(args[1]);
    CallHandler(p, HANDLER_ELEMENT_START, 2, args);
}

extern "C" void OnElementEnd(void *data, const XML_Char *name)
{
    Parser *p = (Parser *) data;
    FlushText(p);
    if (p->status == STATUS_SKIP) {
        if (--p->skipDepth == 0) {
            p->status = STATUS_NORMAL;
        }
        return;
    }
    if (Wanted(p, HANDLER_ELEMENT_END)) {
        Call1(p, HANDLER_ELEMENT_END, Word(p, name, -1));
    }
}

extern "C" void OnCharacterData(void *data, const XML_Char *text, int length)
{
    Parser *p = (Parser *) data;
    if (Wanted(p, HANDLER_CHARACTER_DATA)) {
        Tcl_DStringAppend(&p->text, text, length);
    }
}

extern "C" void OnProcessingInstruction(void *data, const XML_Char *target, const XML_Char *text)
{
    Parser *p = (Parser *) data;
    FlushText(p);
    if (Wanted(p, HANDLER_PROCESSING_INSTRUCTION)) {
        const XML_Char *strings[] = {target, text};
        CallWithStrings(p, HANDLER_PROCESSING_INSTRUCTION, 2, strings);
    }
}

extern "C" void OnDefault(void *data, const XML_Char *text, int length)
{
    Parser *p = (Parser *) data;
    FlushText(p);
    if (Wanted(p, HANDLER_DEFAULT)) {
        Call1(p, HANDLER_DEFAULT, NewText(text, length));
    }
}

extern "C" void OnUnparsedEntityDecl(void *data, const XML_Char *entity, const XML_Char *base,
                                     const XML_Char *systemId, const XML_Char *publicId,
                                     const XML_Char *notation)
{
    Parser *p = (Parser *) data;
    FlushText(p);
    if (Wanted(p, HANDLER_UNPARSED_ENTITY_DECL)) {
        const XML_Char *strings[] = {entity, base, systemId, publicId, notation};
        CallWithStrings(p, HANDLER_UNPARSED_ENTITY_DECL, 5, strings);
    }
}

extern "C" void OnNotationDecl(void *data, const XML_Char *notation, const XML_Char *base,
                               const XML_Char *systemId, const XML_Char *publicId)
{
    Parser *p = (Parser *) data;
    FlushText(p);
    if (Wanted(p, HANDLER_NOTATION_DECL)) {
        const XML_Char *strings[] = {notation, base, systemId, publicId};
        CallWithStrings(p, HANDLER_NOTATION_DECL, 4, strings);
    }
}

/* External entities are reported to the script and never read: expat then
 * fails the parse with its message for external entity handling. */
extern "C" int OnExternalEntityRef(XML_Parser expat, const XML_Char *context, const XML_Char *base,
                                   const XML_Char *systemId, const XML_Char *publicId)
{
    Parser *p = (Parser *) XML_GetUserData(expat);
    FlushText(p);
    if (Wanted(p, HANDLER_EXTERNAL_ENTITY)) {
        const XML_Char *strings[] = {context, base, systemId, publicId};
        CallWithStrings(p, HANDLER_EXTERNAL_ENTITY, 4, strings);
    }
    return XML_STATUS_ERROR;
}

}  // namespace

/*
 * Expat reports text in pieces of its own choosing (a line, the text
 * between two references, what a buffer holds), so adjacent character data
 * are gathered and delivered as one event: one handler call in place of
 * several for the same text.
 */
void FlushText(Parser *p)
{
    int length = Tcl_DStringLength(&p->text);
    if (length == 0) {
        return;
    }
    Tcl_Obj *text = Wanted(p, HANDLER_CHARACTER_DATA) ? Word(p, Tcl_DStringValue(&p->text), length) : nullptr;
    Tcl_DStringSetLength(&p->text, 0);
    if (text != nullptr) {
        Call1(p, HANDLER_CHARACTER_DATA, text);
    }
}

/*
 * Registers the default handler only while a script is set for it: with
 * a default handler, expat passes references to internal entities to it
 * instead of expanding them, which documents without a default script
 * must not see.
 */
void SyncDefaultHandler(Parser *p)
{
    if (p->handlers[HANDLER_DEFAULT] != nullptr) {
        XML_SetDefaultHandler(p->expat, OnDefault);
    } else {
        XML_SetDefaultHandlerExpand(p->expat, nullptr);
    }
}

namespace {

/*
 * Expat 2.6 and later put off reading a token that the end of a piece cut
 * until about as much text again has arrived, so that a long token fed in
 * small pieces is not rescanned with each.  Here the handlers of a piece
 * run during its `parse` call, as with earlier expat: every piece is read
 * at once, and a cut token is read again with the next piece.
 *
 * Whether the expat that runs puts reading off is not told by the version
 * of the headers built against: Debian 12's security update of expat 2.5.0
 * does it too, with the function that turns it off, and a library may be
 * updated under a build.  So the function is looked up in the loaded expat
 * itself, once.
 */
using SetReparseDeferralProc = XML_Bool (*)(XML_Parser, XML_Bool);

SetReparseDeferralProc FindSetReparseDeferral()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&XML_ParserCreate), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    void *library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    void *symbol = dlsym(library, "XML_SetReparseDeferralEnabled");
    dlclose(library);
    return reinterpret_cast<SetReparseDeferralProc>(symbol);
}

void ReadPiecesPromptly(XML_Parser expat)
{
    static const SetReparseDeferralProc setReparseDeferral = FindSetReparseDeferral();
    if (setReparseDeferral != nullptr) {
        setReparseDeferral(expat, XML_FALSE);
    }
}

}  // namespace

bool CreateExpat(Parser *p)
{
    p->expat = XML_ParserCreate(nullptr);
    if (p->expat == nullptr) {
        return false;
    }
    ReadPiecesPromptly(p->expat);
    p->final = 1;
    p->status = STATUS_NORMAL;
    p->skipDepth = 0;
    p->input = INPUT_UNDECIDED;
    p->documentDone = false;
    DropSavedResult(p);
    XML_SetUserData(p->expat, p);
    XML_SetElementHandler(p->expat, OnElementStart, OnElementEnd);
    XML_SetCharacterDataHandler(p->expat, OnCharacterData);
    XML_SetProcessingInstructionHandler(p->expat, OnProcessingInstruction);
    SyncDefaultHandler(p);
    XML_SetUnparsedEntityDeclHandler(p->expat, OnUnparsedEntityDecl);
    XML_SetNotationDeclHandler(p->expat, OnNotationDecl);
    XML_SetExternalEntityRefHandler(p->expat, OnExternalEntityRef);
    XML_SetUnknownEncodingHandler(p->expat, UnknownEncoding, p);
    if (p->baseUrl != nullptr && XML_SetBase(p->expat, Tcl_GetString(p->baseUrl)) != XML_STATUS_OK) {
        XML_ParserFree(p->expat);
        p->expat = nullptr;
        return false;
    }
    return true;
}

bool RenewExpat(Parser *p)
{
    Tcl_DStringSetLength(&p->text, 0);
    p->pendingLength = 0;
    if (p->expat != nullptr) {
        XML_ParserFree(p->expat);
        p->expat = nullptr;
    }
    return CreateExpat(p);
}

void InitWords(Parser *p)
{
    Tcl_InitHashTable(&p->words, TCL_STRING_KEYS);
    p->wordCount = 0;
    Tcl_DStringInit(&p->text);
}

void FreeWords(Parser *p)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&p->words, &search); entry != nullptr;
         entry = Tcl_NextHashEntry(&search)) {
        Tcl_DecrRefCount((Tcl_Obj *) Tcl_GetHashValue(entry));
    }
    Tcl_DeleteHashTable(&p->words);
    Tcl_DStringFree(&p->text);
}

void DropSavedResult(Parser *p)
{
    if (p->savedResult != nullptr) {
        Tcl_DecrRefCount(p->savedResult);
        p->savedResult = nullptr;
    }
    if (p->savedOptions != nullptr) {
        Tcl_DecrRefCount(p->savedOptions);
        p->savedOptions = nullptr;
    }
}

}  // namespace ekvarxml
