/*
 * stublib.c --
 *
 *	The stub library libekvarstub.a.  An extension compiled with
 *	USE_EKVAR_STUBS links this file instead of libekvar and calls
 *	Ekvar_InitStubs once from its own _Init (after Tcl_InitStubs); from
 *	then on the macros of ekvarDecls.h call the core through the table
 *	that the package "Ekvar" hands to Tcl as its client data.  One build of
 *	such an extension thus works with any core that provides a compatible
 *	table, and the extension does not depend on libekvar at link time.
 *
 *	ekvarDecls.h declares the stub pointers and Ekvar_InitStubs hidden, so
 *	they stay local to the extension that links this library.
 */

#ifndef USE_TCL_STUBS
#  define USE_TCL_STUBS 1
#endif
#ifndef USE_EKVAR_STUBS
#  define USE_EKVAR_STUBS 1
#endif
#include <string.h>

#include "ekvar.h"

const EkvarStubs *ekvarStubsPtr = NULL;
const EkvarIntStubs *ekvarIntStubsPtr = NULL;

/* The number of dots in a version string. */
static int CountDots(const char *version)
{
    int dots = 0;
    for (; *version; version++) {
        dots += *version == '.';
    }
    return dots;
}

/*
 * Whether `actual` is a patch level of the release `version` names when
 * that has the form major.minor: "1.5" covers "1.5" and "1.5.1", not
 * "1.50".  An exact request of such a release accepts all of them, as
 * Tcl_InitStubs does for Tcl itself.
 */
static int PatchLevelOf(const char *version, const char *actual)
{
    if (CountDots(version) != 1) {
        return 0;
    }
    size_t length = strlen(version);
    return strncmp(version, actual, length) == 0 && (actual[length] == '\0' || actual[length] == '.');
}

/* Whether a table handed out as the package's client data is one this
 * library can call through. */
static int CompatibleTable(const EkvarStubs *table)
{
    if (table == NULL || table->magic != TCL_STUB_MAGIC) {
        return 0;
    }
    return table->hooks == NULL || table->hooks->ekvarIntStubs == NULL ||
           table->hooks->ekvarIntStubs->magic == TCL_STUB_MAGIC;
}

const char *Ekvar_InitStubs(Tcl_Interp *interp, const char *version, int exact)
{
    ClientData table = NULL;
    const char *actual = Tcl_PkgRequireEx(interp, "Ekvar", version, 0, &table);
    if (actual == NULL) {
        return NULL;
    }
    /* Any other exact request is Tcl's, which leaves its conflict message. */
    if (exact && version != NULL && !PatchLevelOf(version, actual) &&
        Tcl_PkgRequireEx(interp, "Ekvar", version, 1, NULL) == NULL) {
        return NULL;
    }
    if (!CompatibleTable((const EkvarStubs *) table)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("package Ekvar %s provides no compatible stub table", actual));
        Tcl_SetErrorCode(interp, "EKVAR", "STUBS", "INCOMPATIBLE", NULL);
        return NULL;
    }
    /* Only a successful binding writes the pointers: a failure in another
     * interpreter leaves the table that interpreters bound earlier call
     * through (it is the core's constant data, the same for all of them). */
    ekvarStubsPtr = (const EkvarStubs *) table;
    ekvarIntStubsPtr = ekvarStubsPtr->hooks ? ekvarStubsPtr->hooks->ekvarIntStubs : NULL;
    return actual;
}
