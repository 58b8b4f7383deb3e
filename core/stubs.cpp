/*
 * stubs.cpp --
 *
 *	The stub table of the core library, handed to Tcl as the client data
 *	of the package "Ekvar" so that extension libraries can call the core
 *	without linking against it.
 */

#include "core.h"

extern "C" {

static const EkvarIntStubs ekvarIntStubs = {TCL_STUB_MAGIC, nullptr};

static const EkvarStubHooks ekvarStubHooks = {&ekvarIntStubs};

extern const EkvarStubs ekvarConstStubs;
const EkvarStubs ekvarConstStubs = {
    TCL_STUB_MAGIC,
    &ekvarStubHooks,
    Ekvar_Init,              /* 0 */
    nullptr,                 /* 1 */
    EkvarIsClass,            /* 2 */
    nullptr,                 /* 3 */
    EkvarGetObject,          /* 4 */
    EkvarGetClass,           /* 5 */
    EkvarCreateObject,       /* 6 */
    nullptr,                 /* 7 */
    EkvarCreateObject,       /* 8: one function under two names */
    EkvarDeleteObject,       /* 9 */
    EkvarDeleteClass,        /* 10 */
    EkvarAddPMethod,         /* 11 */
    EkvarAddIMethod,         /* 12 */
    EkvarRemovePMethod,      /* 13 */
    EkvarRemoveIMethod,      /* 14 */
    EkvarOSetInstVar,        /* 15 */
    EkvarOGetInstVar,        /* 16 */
    EkvarInstVar,            /* 17 */
    nullptr,                 /* 18 */
    EkvarOSetInstVar2,       /* 19 */
    EkvarOGetInstVar2,       /* 20 */
    EkvarUnsetInstVar2,      /* 21 */
    Ekvar_TraceObjCmd,       /* 22 */
    EkvarErrMsg,             /* 23 */
    EkvarVarErrMsg,          /* 24 */
    EkvarErrInProc,          /* 25 */
    EkvarObjErrArgCnt,       /* 26 */
    EkvarErrBadVal_,         /* 27 */
    EkvarObjErrType,         /* 28 */
    EkvarStackDump,          /* 29 */
    EkvarCallStackDump,      /* 30 */
    EkvarDeprecatedMsg,      /* 31 */
    EkvarSetObjClientData,   /* 32 */
    EkvarGetObjClientData,   /* 33 */
    EkvarSetClassClientData, /* 34 */
    EkvarGetClassClientData, /* 35 */
    EkvarRequireObjNamespace, /* 36 */
    EkvarErrBadVal,          /* 37 */
    EkvarNextObjCmd,         /* 38 */
    EkvarCallMethodWithArgs, /* 39 */
};

} // extern "C"
