/*
 * stubs.cpp --
 *
 *	The stub table of the core library, handed to Tcl as the client data
 *	of the package "Ekvar" so that extension libraries can call the core
 *	without linking against it.
 */

#include "boundary.h"
#include "records.h"

/*
 * Extensions are C: every entry is its TclEntry (boundary.h), but for
 * Ekvar_Init, which guards itself, and EkvarVarErrMsg, whose variable
 * argument list no wrapper can pass on (it calls only Tcl).
 */
extern "C" {

static const EkvarIntStubs ekvarIntStubs = {TCL_STUB_MAGIC, nullptr};

static const EkvarStubHooks ekvarStubHooks = {&ekvarIntStubs};

extern const EkvarStubs ekvarConstStubs;
const EkvarStubs ekvarConstStubs = {
    TCL_STUB_MAGIC,
    &ekvarStubHooks,
    Ekvar_Init,                              /* 0 */
    nullptr,                                 /* 1 */
    ekvar::Guarded<EkvarIsClass>,            /* 2 */
    nullptr,                                 /* 3 */
    ekvar::Guarded<EkvarGetObject>,          /* 4 */
    ekvar::Guarded<EkvarGetClass>,           /* 5 */
    ekvar::Guarded<EkvarCreateObject>,       /* 6 */
    nullptr,                                 /* 7 */
    ekvar::Guarded<EkvarCreateObject>,       /* 8: one function under two names */
    ekvar::Guarded<EkvarDeleteObject>,       /* 9 */
    ekvar::Guarded<EkvarDeleteClass>,        /* 10 */
    ekvar::Guarded<EkvarAddPMethod>,         /* 11 */
    ekvar::Guarded<EkvarAddIMethod>,         /* 12 */
    ekvar::Guarded<EkvarRemovePMethod>,      /* 13 */
    ekvar::Guarded<EkvarRemoveIMethod>,      /* 14 */
    ekvar::Guarded<EkvarOSetInstVar>,        /* 15 */
    ekvar::Guarded<EkvarOGetInstVar>,        /* 16 */
    ekvar::Guarded<EkvarInstVar>,            /* 17 */
    nullptr,                                 /* 18 */
    ekvar::Guarded<EkvarOSetInstVar2>,       /* 19 */
    ekvar::Guarded<EkvarOGetInstVar2>,       /* 20 */
    ekvar::Guarded<EkvarUnsetInstVar2>,      /* 21 */
    ekvar::Guarded<Ekvar_TraceObjCmd>,       /* 22 */
    ekvar::Guarded<EkvarErrMsg>,             /* 23 */
    EkvarVarErrMsg,                          /* 24 */
    ekvar::Guarded<EkvarErrInProc>,          /* 25 */
    ekvar::Guarded<EkvarObjErrArgCnt>,       /* 26 */
    ekvar::Guarded<EkvarErrBadVal_>,         /* 27 */
    ekvar::Guarded<EkvarObjErrType>,         /* 28 */
    ekvar::Guarded<EkvarStackDump>,          /* 29 */
    ekvar::Guarded<EkvarCallStackDump>,      /* 30 */
    ekvar::Guarded<EkvarDeprecatedMsg>,      /* 31 */
    ekvar::Guarded<EkvarSetObjClientData>,   /* 32 */
    ekvar::Guarded<EkvarGetObjClientData>,   /* 33 */
    ekvar::Guarded<EkvarSetClassClientData>, /* 34 */
    ekvar::Guarded<EkvarGetClassClientData>, /* 35 */
    ekvar::Guarded<EkvarRequireObjNamespace>, /* 36 */
    ekvar::Guarded<EkvarErrBadVal>,          /* 37 */
    ekvar::Guarded<EkvarNextObjCmd>,         /* 38 */
    ekvar::Guarded<EkvarCallMethodWithArgs>, /* 39 */
};

} // extern "C"
