/*
 * errors.cpp --
 *
 *	The errors of the XML library, each with its error code: a document
 *	that expat cannot read is {EKVAR XML PARSE name line column}, with
 *	expat's name of the error (TAG_MISMATCH, INVALID_TOKEN, ...); the
 *	library's own refusals are {EKVAR XML kind}; a parser or base URL that
 *	expat could not allocate is {EKVAR MEMORY}.
 */

#include <cstdio>

#include "parser.h"

namespace ekvarxml {

namespace {

struct ErrorName {
    XML_Error code;
    const char *name;
};

/* Expat's names of its errors, without their prefix XML_ERROR_. */
constexpr ErrorName ERROR_NAMES[] = {
    {XML_ERROR_NO_MEMORY, "NO_MEMORY"},
    {XML_ERROR_SYNTAX, "SYNTAX"},
    {XML_ERROR_NO_ELEMENTS, "NO_ELEMENTS"},
    {XML_ERROR_INVALID_TOKEN, "INVALID_TOKEN"},
    {XML_ERROR_UNCLOSED_TOKEN, "UNCLOSED_TOKEN"},
    {XML_ERROR_PARTIAL_CHAR, "PARTIAL_CHAR"},
    {XML_ERROR_TAG_MISMATCH, "TAG_MISMATCH"},
    {XML_ERROR_DUPLICATE_ATTRIBUTE, "DUPLICATE_ATTRIBUTE"},
    {XML_ERROR_JUNK_AFTER_DOC_ELEMENT, "JUNK_AFTER_DOC_ELEMENT"},
    {XML_ERROR_PARAM_ENTITY_REF, "PARAM_ENTITY_REF"},
    {XML_ERROR_UNDEFINED_ENTITY, "UNDEFINED_ENTITY"},
    {XML_ERROR_RECURSIVE_ENTITY_REF, "RECURSIVE_ENTITY_REF"},
    {XML_ERROR_ASYNC_ENTITY, "ASYNC_ENTITY"},
    {XML_ERROR_BAD_CHAR_REF, "BAD_CHAR_REF"},
    {XML_ERROR_BINARY_ENTITY_REF, "BINARY_ENTITY_REF"},
    {XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF, "ATTRIBUTE_EXTERNAL_ENTITY_REF"},
    {XML_ERROR_MISPLACED_XML_PI, "MISPLACED_XML_PI"},
    {XML_ERROR_UNKNOWN_ENCODING, "UNKNOWN_ENCODING"},
    {XML_ERROR_INCORRECT_ENCODING, "INCORRECT_ENCODING"},
    {XML_ERROR_UNCLOSED_CDATA_SECTION, "UNCLOSED_CDATA_SECTION"},
    {XML_ERROR_EXTERNAL_ENTITY_HANDLING, "EXTERNAL_ENTITY_HANDLING"},
    {XML_ERROR_NOT_STANDALONE, "NOT_STANDALONE"},
    {XML_ERROR_UNEXPECTED_STATE, "UNEXPECTED_STATE"},
    {XML_ERROR_ENTITY_DECLARED_IN_PE, "ENTITY_DECLARED_IN_PE"},
    {XML_ERROR_FEATURE_REQUIRES_XML_DTD, "FEATURE_REQUIRES_XML_DTD"},
    {XML_ERROR_CANT_CHANGE_FEATURE_ONCE_PARSING, "CANT_CHANGE_FEATURE_ONCE_PARSING"},
    {XML_ERROR_UNBOUND_PREFIX, "UNBOUND_PREFIX"},
    {XML_ERROR_UNDECLARING_PREFIX, "UNDECLARING_PREFIX"},
    {XML_ERROR_INCOMPLETE_PE, "INCOMPLETE_PE"},
    {XML_ERROR_XML_DECL, "XML_DECL"},
    {XML_ERROR_TEXT_DECL, "TEXT_DECL"},
    {XML_ERROR_PUBLICID, "PUBLICID"},
    {XML_ERROR_SUSPENDED, "SUSPENDED"},
    {XML_ERROR_NOT_SUSPENDED, "NOT_SUSPENDED"},
    {XML_ERROR_ABORTED, "ABORTED"},
    {XML_ERROR_FINISHED, "FINISHED"},
    {XML_ERROR_SUSPEND_PE, "SUSPEND_PE"},
    {XML_ERROR_RESERVED_PREFIX_XML, "RESERVED_PREFIX_XML"},
    {XML_ERROR_RESERVED_PREFIX_XMLNS, "RESERVED_PREFIX_XMLNS"},
    {XML_ERROR_RESERVED_NAMESPACE_URI, "RESERVED_NAMESPACE_URI"},
    {XML_ERROR_INVALID_ARGUMENT, "INVALID_ARGUMENT"},
    {XML_ERROR_NO_BUFFER, "NO_BUFFER"},
    {XML_ERROR_AMPLIFICATION_LIMIT_BREACH, "AMPLIFICATION_LIMIT_BREACH"},
};

/* Expat's name of an error; its number for errors newer than the table. */
void NameOfError(XML_Error code, char *out, size_t size)
{
    for (const ErrorName &entry : ERROR_NAMES) {
        if (entry.code == code) {
            std::snprintf(out, size, "%s", entry.name);
            return;
        }
    }
    std::snprintf(out, size, "%d", (int) code);
}

}  // namespace

int Fail(Tcl_Interp *interp, Tcl_Obj *message, const char *kind)
{
    Tcl_SetObjResult(interp, message);
    Tcl_SetErrorCode(interp, "EKVAR", "XML", kind, nullptr);
    return TCL_ERROR;
}

int FailForMemory(Tcl_Interp *interp, const char *message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    Tcl_SetErrorCode(interp, "EKVAR", "MEMORY", nullptr);
    return TCL_ERROR;
}

/* expat 2.9 has 64-bit positions and deprecates the older calls. */
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 9)
#define CurrentLine XML_GetCurrentLineNumber64
#define CurrentColumn XML_GetCurrentColumnNumber64
#else
#define CurrentLine XML_GetCurrentLineNumber
#define CurrentColumn XML_GetCurrentColumnNumber
#endif

int ParseError(Parser *p)
{
    Tcl_Interp *interp = p->interp;
    XML_Error code = XML_GetErrorCode(p->expat);
    /* Tcl's formatter has no unsigned long long conversion. */
    char line[24];
    char column[24];
    char name[48];
    std::snprintf(line, sizeof line, "%llu", (unsigned long long) CurrentLine(p->expat));
    std::snprintf(column, sizeof column, "%llu", (unsigned long long) CurrentColumn(p->expat));
    NameOfError(code, name, sizeof name);
    const XML_LChar *message = XML_ErrorString(code);
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("error \"%s\" at line %s character %s",
                                           message ? message : "unknown error", line, column));
    Tcl_SetErrorCode(interp, "EKVAR", "XML", "PARSE", name, line, column, nullptr);
    return TCL_ERROR;
}

}  // namespace ekvarxml
