/*
 * records.h --
 *
 *	The in-memory data model shared by the whole core: the flags of
 *	records and calls, object and class records with their optional parts,
 *	command and class lists, the filter and mixin chain entries, the
 *	entries of the system's own call stack, and the per-interpreter runtime
 *	state that holds that stack and the table of pre-built names.  Layout
 *	and ownership live here, with the accessors of single fields; making
 *	records is construct.cpp's, their relations hierarchy.cpp's, finding
 *	the runtime state state.h's.
 */

#ifndef EKVAR_RECORDS_H
#define EKVAR_RECORDS_H

#include <tcl.h>
#include <cstddef>
#include <cstdint>

#include "tclinternals.h"
#include "ekvar.h"
#include "tclcompat.h"

namespace ekvar {
struct AssertionStore;
}

/* Object flags. */
constexpr unsigned short OBJ_DESTROY_STARTED = 0x0001;
constexpr unsigned short OBJ_INIT_DONE = 0x0002;
constexpr unsigned short OBJ_MIXIN_ORDER_CURRENT = 0x0004;
constexpr unsigned short OBJ_HAS_MIXIN_ORDER = 0x0008;
constexpr unsigned short OBJ_FILTER_ORDER_CURRENT = 0x0010;
constexpr unsigned short OBJ_HAS_FILTER_ORDER = 0x0020;
constexpr unsigned short OBJ_IS_CLASS = 0x0040;
constexpr unsigned short OBJ_TORN_DOWN = 0x0080;
/* The deletion callback of the object's command runs: Tcl deletes that
 * command already, nothing may delete it again. */
constexpr unsigned short OBJ_COMMAND_DELETING = 0x0100;
constexpr unsigned short OBJ_RECREATING = 0x0200;
constexpr unsigned short OBJ_NAMESPACE_DELETED = 0x0400;
/* An entry of the filter order has a guard; without one, a filter's body
 * starts without looking for it. */
constexpr unsigned short OBJ_FILTER_GUARDS = 0x0800;
/* The optional part holds only the namespace and the chains of running
 * calls: the object's clean-up released the rest, or the part was made for
 * those alone. */
constexpr unsigned short OBJ_EXTRAS_STATE_ONLY = 0x1000;

/* Assertion check options. */
constexpr unsigned short CHECK_INSTINVAR = 0x1;
constexpr unsigned short CHECK_INVAR = 0x2;
constexpr unsigned short CHECK_PRE = 0x4;
constexpr unsigned short CHECK_POST = 0x8;
constexpr unsigned short CHECK_ALL = 0xf;

/* Call-stack frame types and call types. */
constexpr unsigned short FRAME_METHOD = 0;
constexpr unsigned short FRAME_MIXIN = 1;
constexpr unsigned short FRAME_FILTER = 2;
constexpr unsigned short FRAME_INACTIVE = 4;
constexpr unsigned short FRAME_GUARD = 0x10;
constexpr unsigned short CALL_NEXT = 0x1;
constexpr unsigned short CALL_OBJECT_DESTROYED = 0x2;
/* The bits of callType that scripts see (in stack dumps); the others are
 * the engine's own bookkeeping. */
constexpr unsigned short CALL_DOCUMENTED_BITS = CALL_NEXT | CALL_OBJECT_DESTROYED;
/* The dispatch that pushed the entry also pushed a filter (mixin) chain
 * entry on its object, which a suspended coroutine takes along. */
constexpr unsigned short CALL_PUSHED_FILTER_CHAIN = 0x4;
constexpr unsigned short CALL_PUSHED_MIXIN_CHAIN = 0x8;
/* The scripts before the body failed or continued the chain instead: the
 * body did not run, its postconditions are not checked. */
constexpr unsigned short CALL_BODY_SKIPPED = 0x10;

/* Dispatch flags. */
constexpr int DISPATCH_NO_FILTERS = EKVAR_DISPATCH_NO_FILTERS;
constexpr int DISPATCH_IN_UNKNOWN = EKVAR_DISPATCH_IN_UNKNOWN;

/* Completion code of a guard that evaluated to false. */
constexpr int GUARD_FAILED = 6;

/* Client data of C methods that receive the object and get a frame. */
constexpr uintptr_t PASS_OBJECT_AS_CLIENTDATA = 1;

/* Call-stack size; entry 0 is a sentinel, so 999 frames can be active. */
constexpr int CALL_STACK_SIZE = 1000;
/* Entries the stack can hold: above the active ones, a coroutine deleted
 * while its methods are suspended puts their entries back to unwind them. */
constexpr int CALL_STACK_CAPACITY = 2 * CALL_STACK_SIZE;

/* Command list node: holds one reference on the command structure. */
struct CmdList {
    Tcl_Command cmdPtr;
    ClientData clientData; /* guard (Tcl_Obj *, one reference) or NULL */
    CmdList *next;
    /* Filter orders: the command's name as a value (one reference), kept
     * for the calls through the filter; NULL until first asked for. */
    Tcl_Obj *nameValue;
};

/* Class list node: holds no references. */
struct ClassList {
    EkvarClass *cls;
    ClientData clientData;
    ClassList *next;
};

struct FilterStackEntry {
    Tcl_Command currentCmd;
    Tcl_Obj *calledProc; /* one reference */
    FilterStackEntry *next;
};

struct MixinStackEntry {
    Tcl_Command currentCmd;
    MixinStackEntry *next;
};

/* What only some objects have: registrations, the orders cached from them
 * and from their classes' (only objects that mixins or filters apply to
 * have any), definitions of non-positional arguments, the namespace, and
 * the filter and mixin chains of their running calls (which only objects
 * with orders push).  The part outlives the object's clean-up while it
 * still holds a namespace or a running chain. */
struct ObjectExtras {
    Tcl_Namespace *ns;
    ekvar::AssertionStore *assertions;
    CmdList *filters;
    CmdList *mixins;
    ClientData clientData;
    unsigned short checkOptions;
    CmdList *filterOrder;
    CmdList *mixinOrder;
    Tcl_HashTable *nonposArgsTable;
    FilterStackEntry *filterStack;
    MixinStackEntry *mixinStack;
};

struct EkvarObject {
    Tcl_Obj *nameObj;
    Tcl_Command command;
    Tcl_Interp *interp;
    EkvarClass *cls;
    Tcl_HashTable *privateVars; /* a Tcl variable table (TclVarHashTable) */
    ObjectExtras *extras;
    int refCount;
    unsigned short flags;
    /* Call-stack entries of its methods that suspended coroutines hold;
     * SUSPENDED_MANY once it no longer counts (coroutines.cpp). */
    unsigned short suspendedEntries;
    /* Neighbours among the instances of cls (InstanceList). */
    EkvarObject *nextInstance;
    EkvarObject *prevInstance;
};
/* Objects are made by the hundred thousand: what only some of them need
 * goes in the optional part, and a field added here costs every object. */
static_assert(sizeof(void *) != 8 || sizeof(EkvarObject) == 72, "an object record takes 72 bytes on 64-bit systems");

/*
 * The direct instances of a class, linked through their records in the
 * order they joined: no allocation per object, and an object leaves in
 * constant time.  An object is in the list of its cls or in none.
 */
struct InstanceList {
    EkvarObject *first;
    EkvarObject *last;
};

/* What method lookups along a class's precedence order found (methodcache.cpp). */
struct MethodCache;

struct ClassExtras {
    CmdList *instfilters;
    CmdList *instmixins;
    ekvar::AssertionStore *assertions;
    Tcl_Obj *parameterClass;
    ClientData clientData;
};

struct EkvarClass : EkvarObject {
    ClassList *superClasses;
    ClassList *subClasses;
    unsigned short visitMark;
    ClassList *order;
    InstanceList instances;
    Tcl_Namespace *methodNs;
    Tcl_Obj *parameters;
    ClassExtras *classExtras;
    Tcl_HashTable *instNonposArgsTable;
    MethodCache *methodCache; /* NULL until a lookup along the order fills it */
};

struct CallStackEntry {
    EkvarObject *self;
    EkvarClass *cls;
    Tcl_Command cmdPtr;
    Tcl_Command destroyedCmd;
    Tcl_CallFrame *currentFramePtr;
    unsigned short frameType;
    unsigned short callType;
    FilterStackEntry *filterStackEntry;
    /* A filter that dispatch started unnested: its name when it was called
     * (one reference), for the error trace once it returns; else NULL. */
    Tcl_Obj *filterName;
    /* Where cls stands in the precedence order of self's class, remembered
     * by dispatch and next so that next need not search the order for it;
     * valid while the precedence epoch equals orderEpoch (NULL: unknown). */
    ClassList *orderPosition;
    unsigned int orderEpoch;
    /* Tcl's execution environment that pushed the entry: the interpreter's
     * own or a coroutine's, whose yield takes the entry along. */
    void *context;
};

struct SuspendedMethods;

/* Indices of the pre-built names. */
enum GlobalNameIndex {
    NAME_EMPTY, NAME_UNKNOWN, NAME_CREATE, NAME_DESTROY, NAME_INSTDESTROY,
    NAME_ALLOC, NAME_INIT, NAME_INTERP, NAME_AUTONAMES, NAME_ZERO,
    NAME_ONE, NAME_MOVE, NAME_RECREATE, NAME_PARAM_CL, NAME_SEARCH_DEFAULTS,
    NAME_EXIT_HANDLER, NAME_NONPOS_ARGS_CL, NAME_NONPOS_ARGS_OBJ, NAME_CLEANUP, NAME_CONFIGURE,
    NAME_FILTER, NAME_INSTFILTER, NAME_INSTPROC, NAME_PROC, NAME_INSTFORWARD,
    NAME_FORWARD, NAME_INSTCMD, NAME_CMD, NAME_INSTPARAMETERCMD, NAME_PARAMETERCMD,
    NAME_MK_GETTERSETTER, NAME_FORMAT, NAME_DEFAULTMETHOD, NAME_UNKNOWN_HOOK, NAME_ARGS,
    NAME_INFO_BODY, NAME_RENAME, NAME_SUBST,
    GLOBAL_NAME_COUNT
};
static_assert(GLOBAL_NAME_COUNT == 38, "the table of pre-built names has 38 entries");

using GlobalNames = Tcl_Obj *[GLOBAL_NAME_COUNT];

/* Counter of the names generated by `new`, in base 62. */
struct NameCounter {
    char *buffer;
    char *firstDigit;
    int size;
    int length;
};

struct ShadowTable;
struct EndWatch;

/* The steps of the exit processing, in their order. */
enum ExitPhase : int {
    EXIT_RUNNING = 0,    /* no exit under way */
    EXIT_DESTROYING = 1, /* the destroy methods of all objects run */
    EXIT_TEARDOWN = 2,   /* the remaining records are torn down */
    EXIT_ROOTS = 3,      /* the root classes are */
};

constexpr int OPTION_NAME_PLACES = 16;

struct EkvarRuntimeState {
    CallStackEntry stack[CALL_STACK_CAPACITY];
    CallStackEntry *top;
    /* The entries of methods suspended in coroutines, one record per
     * suspended coroutine, put back when it is resumed. */
    SuspendedMethods *suspended;
    unsigned short guardCount;
    Tcl_Namespace *classesNs;
    Tcl_Namespace *ekvarNs;
    EkvarClass *theObject;
    EkvarClass *theClass;
    Tcl_ObjCmdProc *objInterpProc;
    GlobalNames *globalNames;
    ShadowTable *shadowedCommands;
    int destroyErrorCount;
    int callDestroy;
    int destroyedDuringCall;
    int unknownPending;
    int filtersEnabled;
    int softRecreate;
    /* Where the interpreter's exit stands. */
    ExitPhase exitPhase;
    /* 1 once Ekvar_Init completed in the interpreter. */
    int started;
    /* The client data of the handlers that learn of the interpreter's end
     * (the exit of the process or of its thread, its deletion); NULL once
     * the shutdown began. */
    EndWatch *endWatch;
    int pendingBreak;
    /* Methods that the system's own C code called inside Tcl's
     * non-recursive engine (the steps of create, say) and that have not
     * finished: they push no entry of their own, so this bounds them. */
    int callsFromC;
    NameCounter newNameCounter;
    /* Lowest address of the C stack that nested calls may reach: below it
     * the system refuses to nest further (the interpreter's thread owns
     * both the state and the stack). */
    const char *cStackLimit;
    FakeProc fakeProc;
    Tcl_Namespace *fakeNs;
    /* Method names of configure's options, each in the place its text's
     * hash picks (one reference each): an option given again, at every
     * creation say, calls its method by the same name, whose lookup is
     * cached, instead of a name made and freed for each call. */
    Tcl_Obj *optionNames[OPTION_NAME_PLACES];
};

/* The commands with which every stored method body begins: the first
 * records the body's frame, the second (with non-positional arguments only)
 * parses them.  They stand in front of the body's first line, ended by ";"
 * rather than a newline, so that every line of the body keeps its number in
 * error traces and in `info frame`. */
constexpr char METHOD_INIT_LINE[] = "::ekvar::initProcNS;";
constexpr char METHOD_NONPOS_LINE[] = "::ekvar::interpretNonpositionalArgs $args;";

/* Non-positional argument definition of one method. */
struct NonposArgsDefinition {
    Tcl_Obj *nonposSpecs;  /* one reference */
    Tcl_Obj *ordinaryArgs; /* one reference */
};

/* ---- accessors of the records and their optional parts (records.cpp) ---- */

namespace ekvar {

inline const char *ObjectName(EkvarObject *obj) { return Tcl_GetString(obj->nameObj); }
inline unsigned short CheckOptions(EkvarObject *obj) { return obj->extras ? obj->extras->checkOptions : 0; }
inline CmdList *FilterOrderOf(EkvarObject *obj) { return obj->extras ? obj->extras->filterOrder : nullptr; }
inline CmdList *MixinOrderOf(EkvarObject *obj) { return obj->extras ? obj->extras->mixinOrder : nullptr; }
inline Tcl_HashTable *NonposArgsTableOf(EkvarObject *obj) { return obj->extras ? obj->extras->nonposArgsTable : nullptr; }
inline Tcl_Namespace *NamespaceOf(EkvarObject *obj) { return obj->extras ? obj->extras->ns : nullptr; }
inline FilterStackEntry *FilterStackOf(EkvarObject *obj) { return obj->extras ? obj->extras->filterStack : nullptr; }
inline MixinStackEntry *MixinStackOf(EkvarObject *obj) { return obj->extras ? obj->extras->mixinStack : nullptr; }
/* The optional part with the object's registrations and definitions, not
 * its namespace and chains alone. */
inline bool HasRegistrationPart(EkvarObject *obj)
{
    return obj->extras != nullptr && !(obj->flags & OBJ_EXTRAS_STATE_ONLY);
}
inline bool IsClass(EkvarObject *obj) { return obj != nullptr && (obj->flags & OBJ_IS_CLASS); }
inline EkvarClass *AsClass(EkvarObject *obj) { return IsClass(obj) ? static_cast<EkvarClass *>(obj) : nullptr; }
inline bool IsAlive(EkvarObject *obj) { return obj->interp != nullptr && !(obj->flags & OBJ_TORN_DOWN); }

ObjectExtras *EnsureObjectExtras(EkvarObject *obj);
ObjectExtras *MakeStatePart(EkvarObject *obj);
/* The part that a chain entry or the namespace goes in, made for those
 * alone if missing. */
inline ObjectExtras *EnsureStatePart(EkvarObject *obj) { return obj->extras ? obj->extras : MakeStatePart(obj); }
inline void SetNamespace(EkvarObject *obj, Tcl_Namespace *ns)
{
    if (ns != nullptr) {
        EnsureStatePart(obj)->ns = ns;
    } else if (obj->extras != nullptr) {
        obj->extras->ns = nullptr;
    }
}
/* Frees the optional part once the caller released what it holds; while a
 * namespace or a chain of a running call is in it, only those stay. */
void ReleaseObjectExtras(EkvarObject *obj);
inline void DiscardObjectExtras(EkvarObject *obj)
{
    if (obj->extras != nullptr) {
        ReleaseObjectExtras(obj);
    }
}
ClassExtras *EnsureClassExtras(EkvarClass *cl);

bool IsLegalObjectName(const char *name, int length);

inline bool HasActiveChains(EkvarObject *obj)
{
    return obj->extras != nullptr && (obj->extras->filterStack != nullptr || obj->extras->mixinStack != nullptr);
}

} // namespace ekvar

#endif /* EKVAR_RECORDS_H */
