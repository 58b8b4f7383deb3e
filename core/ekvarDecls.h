/*
 * ekvarDecls.h --
 *
 *	The stub table of the ekvar core library.  Extension libraries index it
 *	by position, so the order of the slots never changes; reserved slots
 *	hold NULL.
 */

#ifndef EKVAR_DECLS_H
#define EKVAR_DECLS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Lets extensions call the core through a table of function pointers instead of linking to its
   symbols. With USE_EKVAR_STUBS defined, each public name becomes a macro that reads one slot
   through ekvarStubsPtr, so a call costs one extra indirection and needs that pointer set
   beforehand. The public table leads through its hooks to this internal table, which begins with
   the same two fields. Slot position and signature together form the binary contract: changing
   either breaks extensions that are already compiled. */
typedef struct EkvarIntStubs {
    int magic;
    const struct EkvarStubHooks *hooks;
} EkvarIntStubs;

/* Keeps the internal table out of the numbered slots: it is reached by pointer from the public
   table, so it can grow without moving any of them. */
typedef struct EkvarStubHooks {
    const struct EkvarIntStubs *ekvarIntStubs;
} EkvarStubHooks;

typedef struct EkvarStubs {
    /* Both tables start with magic and then hooks, so magic sits at offset zero whichever table a
       pointer refers to. */
    int magic;
    const struct EkvarStubHooks *hooks;

    int (*ekvar_Init)(Tcl_Interp *interp);                                       /* 0 */
    /* A reserved slot keeps its successors in place. If this one were removed, ekvarIsClass would
       move from slot 2 to slot 1, and a compiled extension reading slot 2 would get reserved3,
       which is NULL. No macro below maps to a reserved slot. */
    void (*reserved1)(void);                                                     /* 1 */
    struct EkvarClass *(*ekvarIsClass)(Tcl_Interp *interp, ClientData cd);       /* 2 */
    void (*reserved3)(void);                                                     /* 3 */
    struct EkvarObject *(*ekvarGetObject)(Tcl_Interp *interp, const char *name); /* 4 */
    struct EkvarClass *(*ekvarGetClass)(Tcl_Interp *interp, const char *name);   /* 5 */
    int (*ekvarCreateObject)(Tcl_Interp *interp, Tcl_Obj *name, struct EkvarClass *cl); /* 6 */
    void (*reserved7)(void);                                                     /* 7 */
    int (*ekvarCreateClass)(Tcl_Interp *interp, Tcl_Obj *name, struct EkvarClass *cl); /* 8 */
    int (*ekvarDeleteObject)(Tcl_Interp *interp, struct EkvarObject *obj);       /* 9 */
    int (*ekvarDeleteClass)(Tcl_Interp *interp, struct EkvarClass *cl);          /* 10 */
    /* This slot takes an object and slot 12 a class. Both return void, so the caller gets no
       status from the return value. */
    void (*ekvarAddPMethod)(Tcl_Interp *interp, struct EkvarObject *obj, const char *name,
                            Tcl_ObjCmdProc *proc, ClientData cd, Tcl_CmdDeleteProc *dp); /* 11 */
    void (*ekvarAddIMethod)(Tcl_Interp *interp, struct EkvarClass *cl, const char *name,
                            Tcl_ObjCmdProc *proc, ClientData cd, Tcl_CmdDeleteProc *dp); /* 12 */
    int (*ekvarRemovePMethod)(Tcl_Interp *interp, struct EkvarObject *obj, const char *name); /* 13 */
    int (*ekvarRemoveIMethod)(Tcl_Interp *interp, struct EkvarClass *cl, const char *name); /* 14 */
    /* The instance variable slots 15, 16 and 19 to 21 take the object before the interpreter, the
       reverse of slot 17 and of most other slots. */
    Tcl_Obj *(*ekvarOSetInstVar)(struct EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name,
                                 Tcl_Obj *value, int flags);                     /* 15 */
    Tcl_Obj *(*ekvarOGetInstVar)(struct EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name,
                                 int flags);                                     /* 16 */
    int (*ekvarInstVar)(Tcl_Interp *interp, struct EkvarObject *obj, const char *name,
                        const char *destName);                                   /* 17 */
    void (*reserved18)(void);                                                    /* 18 */
    Tcl_Obj *(*ekvarOSetInstVar2)(struct EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name1,
                                  Tcl_Obj *name2, Tcl_Obj *value, int flags);    /* 19 */
    Tcl_Obj *(*ekvarOGetInstVar2)(struct EkvarObject *obj, Tcl_Interp *interp, Tcl_Obj *name1,
                                  Tcl_Obj *name2, int flags);                    /* 20 */
    int (*ekvarUnsetInstVar2)(struct EkvarObject *obj, Tcl_Interp *interp, const char *name1,
                              const char *name2, int flags);                     /* 21 */
    int (*ekvar_TraceObjCmd)(ClientData cd, Tcl_Interp *interp, int objc,
                             Tcl_Obj *const objv[]);                             /* 22 */
    /* The type goes to Tcl_SetResult and decides who owns msg: TCL_STATIC for constant text,
       TCL_VOLATILE for a buffer that Tcl must copy. Returns TCL_ERROR, so a caller can return the
       call itself. */
    int (*ekvarErrMsg)(Tcl_Interp *interp, const char *msg, Tcl_FreeProc *type); /* 23 */
    /* The pieces are joined until a null pointer, so the list must end with a null of pointer
       type; "a", "b", NULL gives "ab". Each piece must be a const char *, since the compiler
       cannot check variadic arguments. */
    int (*ekvarVarErrMsg)(Tcl_Interp *interp, ...);                              /* 24 */
    /* Adds a line to the error trace and leaves the message alone. Object ::o, class ::C and
       method m give "::o ::C->m"; a NULL clName gives "::o->m". */
    int (*ekvarErrInProc)(Tcl_Interp *interp, Tcl_Obj *objName, Tcl_Obj *clName,
                          const char *procName);                                 /* 25 */
    /* Either text may be NULL. Command foo with arglist "x ?y?" gives "wrong # args: should be
       {foo x ?y?}". */
    int (*ekvarObjErrArgCnt)(Tcl_Interp *interp, Tcl_Obj *cmdName, const char *arglist); /* 26 */
    /* The older form without a context, kept so that slot 27 still answers. It prints a
       deprecation notice to stderr and sets the kind ERROR, where slot 37 sets VALUE. */
    int (*ekvarErrBadVal_)(Tcl_Interp *interp, const char *expected, const char *value); /* 27 */
    int (*ekvarObjErrType)(Tcl_Interp *interp, Tcl_Obj *name, const char *type); /* 28 */
    int (*ekvarStackDump)(Tcl_Interp *interp);                                   /* 29 */
    int (*ekvarCallStackDump)(Tcl_Interp *interp);                               /* 30 */
    /* A NULL newCmd drops the line that suggests a replacement. There is no interpreter argument,
       so a caller serving a safe interpreter has to decide beforehand whether stderr may be
       written, as ::ekvar::deprecated does. */
    void (*ekvarDeprecatedMsg)(const char *oldCmd, const char *newCmd);          /* 31 */
    /* Unlike slots 11 and 12, the client data slots 32 and 34 take no delete procedure along with
       the pointer. */
    void (*ekvarSetObjClientData)(struct EkvarObject *obj, ClientData data);     /* 32 */
    ClientData (*ekvarGetObjClientData)(struct EkvarObject *obj);                /* 33 */
    void (*ekvarSetClassClientData)(struct EkvarClass *cl, ClientData data);     /* 34 */
    ClientData (*ekvarGetClassClientData)(struct EkvarClass *cl);                /* 35 */
    void (*ekvarRequireObjNamespace)(Tcl_Interp *interp, struct EkvarObject *obj); /* 36 */
    /* Context "x", expected "integer" and value "abc" give "x: expected integer but got 'abc'". */
    int (*ekvarErrBadVal)(Tcl_Interp *interp, const char *context, const char *expected,
                          const char *value);                                    /* 37 */
    int (*ekvarNextObjCmd)(ClientData cd, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const objv[]);                               /* 38 */
    int (*ekvarCallMethodWithArgs)(ClientData cd, Tcl_Interp *interp, Tcl_Obj *method,
                                   Tcl_Obj *arg, int objc, Tcl_Obj *const objv[], int flags); /* 39 */
} EkvarStubs;

/* Counts slots 0 to 39, reserved ones included, but not magic and hooks. A function appended as
   slot 40 raises it to 41. */
#define EKVAR_STUB_SLOTS 40

#if defined(USE_EKVAR_STUBS)
/*
 * The stub library libekvarstub.a defines these; they are local to each
 * extension that links it, so that the extensions loaded into one process
 * never bind to each other's copies.
 */
#if defined(__GNUC__)
#  define EKVAR_STUBLIB_EXTERN extern __attribute__((visibility("hidden")))
#else
#  define EKVAR_STUBLIB_EXTERN extern
#endif
/* The macros below dereference this without a check, so none may be used until Ekvar_InitStubs has
   returned a version. */
EKVAR_STUBLIB_EXTERN const EkvarStubs *ekvarStubsPtr;
EKVAR_STUBLIB_EXTERN const EkvarIntStubs *ekvarIntStubsPtr;

/*
 * Binds an extension to the core's stub table: requires the package Ekvar
 * (Tcl_InitStubs must have run), checks the table the package provides and
 * stores it in ekvarStubsPtr.  Returns the version of the package, or NULL
 * with an error message in the interpreter.
 */
EKVAR_STUBLIB_EXTERN const char *Ekvar_InitStubs(Tcl_Interp *interp, const char *version, int exact);

/* The macros replace the bare name wherever it appears, not just in calls. Code that defines these
   functions, as the core does, must therefore be compiled without USE_EKVAR_STUBS, or its
   definitions would expand into pointer expressions. */
#define Ekvar_Init (ekvarStubsPtr->ekvar_Init)
#define EkvarIsClass (ekvarStubsPtr->ekvarIsClass)
#define EkvarGetObject (ekvarStubsPtr->ekvarGetObject)
#define EkvarGetClass (ekvarStubsPtr->ekvarGetClass)
#define EkvarCreateObject (ekvarStubsPtr->ekvarCreateObject)
#define EkvarCreateClass (ekvarStubsPtr->ekvarCreateClass)
#define EkvarDeleteObject (ekvarStubsPtr->ekvarDeleteObject)
#define EkvarDeleteClass (ekvarStubsPtr->ekvarDeleteClass)
#define EkvarAddPMethod (ekvarStubsPtr->ekvarAddPMethod)
#define EkvarAddIMethod (ekvarStubsPtr->ekvarAddIMethod)
#define EkvarRemovePMethod (ekvarStubsPtr->ekvarRemovePMethod)
#define EkvarRemoveIMethod (ekvarStubsPtr->ekvarRemoveIMethod)
#define EkvarOSetInstVar (ekvarStubsPtr->ekvarOSetInstVar)
#define EkvarOGetInstVar (ekvarStubsPtr->ekvarOGetInstVar)
#define EkvarInstVar (ekvarStubsPtr->ekvarInstVar)
#define EkvarOSetInstVar2 (ekvarStubsPtr->ekvarOSetInstVar2)
#define EkvarOGetInstVar2 (ekvarStubsPtr->ekvarOGetInstVar2)
#define EkvarUnsetInstVar2 (ekvarStubsPtr->ekvarUnsetInstVar2)
#define Ekvar_TraceObjCmd (ekvarStubsPtr->ekvar_TraceObjCmd)
#define EkvarErrMsg (ekvarStubsPtr->ekvarErrMsg)
#define EkvarVarErrMsg (ekvarStubsPtr->ekvarVarErrMsg)
#define EkvarErrInProc (ekvarStubsPtr->ekvarErrInProc)
#define EkvarObjErrArgCnt (ekvarStubsPtr->ekvarObjErrArgCnt)
/* Differs from EkvarErrBadVal only by the trailing underscore, yet reads slot 27 and takes one
   argument fewer. */
#define EkvarErrBadVal_ (ekvarStubsPtr->ekvarErrBadVal_)
#define EkvarObjErrType (ekvarStubsPtr->ekvarObjErrType)
#define EkvarStackDump (ekvarStubsPtr->ekvarStackDump)
#define EkvarCallStackDump (ekvarStubsPtr->ekvarCallStackDump)
#define EkvarDeprecatedMsg (ekvarStubsPtr->ekvarDeprecatedMsg)
#define EkvarSetObjClientData (ekvarStubsPtr->ekvarSetObjClientData)
#define EkvarGetObjClientData (ekvarStubsPtr->ekvarGetObjClientData)
#define EkvarSetClassClientData (ekvarStubsPtr->ekvarSetClassClientData)
#define EkvarGetClassClientData (ekvarStubsPtr->ekvarGetClassClientData)
#define EkvarRequireObjNamespace (ekvarStubsPtr->ekvarRequireObjNamespace)
#define EkvarErrBadVal (ekvarStubsPtr->ekvarErrBadVal)
#define EkvarNextObjCmd (ekvarStubsPtr->ekvarNextObjCmd)
#define EkvarCallMethodWithArgs (ekvarStubsPtr->ekvarCallMethodWithArgs)
#endif /* USE_EKVAR_STUBS */

#ifdef __cplusplus
}
#endif

#endif /* EKVAR_DECLS_H */
