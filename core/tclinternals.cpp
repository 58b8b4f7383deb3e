/*
 * tclinternals.cpp --
 *
 *	Accessors for Tcl's internal records, written against Tcl 8.6.  Each
 *	accessor says which internal field or function it relies on; nothing
 *	else in the core includes tclInt.h.
 *
 *	Two parts.  The accessors read and write fields of Tcl's records and
 *	call Tcl's own functions (public and internal stub tables) for anything
 *	that has logic, except the few that copy the part of a Tcl function
 *	they need, which no function of Tcl's does alone (each listed in
 *	tclmirrors.txt, which a test checks against the sources of every
 *	supported release).  The shortcuts, at the end, do in place what one
 *	of Tcl's functions does, to save calls on the hot paths; each one is
 *	behind a switch that is on only for the Tcl releases whose sources it
 *	was checked against, and all of them can be switched off for the
 *	process.  With a switch off, the accessor takes Tcl's own function.
 */

#include "tclinternals.h"
#include "values.h"

#include <tclInt.h>
#include <tclCompile.h>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "callstack.h"
#include "pool.h"

namespace ekvar::tcl {

namespace {
Interp *I(Tcl_Interp *interp) { return reinterpret_cast<Interp *>(interp); }
CallFrame *F(Tcl_CallFrame *frame) { return reinterpret_cast<CallFrame *>(frame); }
Tcl_CallFrame *PublicFrame(CallFrame *frame) { return reinterpret_cast<Tcl_CallFrame *>(frame); }
Command *C(Tcl_Command cmd) { return reinterpret_cast<Command *>(cmd); }
Namespace *N(Tcl_Namespace *ns) { return reinterpret_cast<Namespace *>(ns); }
Var *V(Tcl_Var var) { return reinterpret_cast<Var *>(var); }
Tcl_Var PublicVar(Var *var) { return reinterpret_cast<Tcl_Var>(var); }

/* The flag of a command whose deletion has begun: CMD_IS_DELETED in Tcl 8.6,
 * CMD_DYING in Tcl 9.0. */
#if TCL_MAJOR_VERSION >= 9
constexpr int kCommandDying = CMD_DYING;
#else
constexpr int kCommandDying = CMD_IS_DELETED;
#endif

/* The switches of the shortcuts (see the end of the file); all off until
 * CheckShortcuts has decided for the process. */
struct ShortcutSwitches {
    bool stringTables;    /* searching tables of string keys: commands, child namespaces */
    bool variableTables;  /* searching tables of variables */
    bool byteCodeCheck;   /* whether a procedure body's byte code is current */
    bool callbackRecords; /* NRE callback records from the interpreter's cache */
    bool commandCreations; /* counting creations in method namespaces' command tables */
    bool procFrames;      /* filling in the frame of a procedure body */
};
ShortcutSwitches on = {};

/* The shortcuts themselves, defined at the end. */
enum class Walk { Found, Missing, Unusual };
Walk WalkFullName(Interp *iPtr, const char *name, bool whole, Namespace **ns, const char **tail);
Tcl_HashEntry *FindSpanEntry(Tcl_HashTable *table, const char *key, size_t length, unsigned int hash);
Tcl_HashEntry *FindVarEntryDirectly(Tcl_HashTable *table, const char *name, size_t length, Tcl_Obj *nameObj);
bool CompiledBodyIsCurrent(Interp *iPtr, Proc *proc, Namespace *ns);
bool AddCallbackFromCache(Tcl_Interp *interp, Tcl_NRPostProc *proc, ClientData d0, ClientData d1, ClientData d2,
                          ClientData d3);
void PushFrameDirectly(Interp *iPtr, CallFrame *frame, Namespace *ns);
} // namespace

static_assert(sizeof(Proc) <= sizeof(FakeProc), "FakeProc must be able to hold Tcl's Proc");
static_assert(sizeof(Tcl_CallFrame) >= sizeof(CallFrame), "Tcl_CallFrame must hold a CallFrame");

/* ---- interpreter: Interp.framePtr, varFramePtr, rootFramePtr, numLevels, errorLine, flags ---- */

Tcl_CallFrame *CurrentFrame(Tcl_Interp *interp) { return PublicFrame(I(interp)->framePtr); }

Tcl_CallFrame *CurrentVarFrame(Tcl_Interp *interp) { return PublicFrame(I(interp)->varFramePtr); }

void SetCurrentVarFrame(Tcl_Interp *interp, Tcl_CallFrame *frame) { I(interp)->varFramePtr = F(frame); }

Tcl_CallFrame *GlobalFrame(Tcl_Interp *interp) { return PublicFrame(I(interp)->rootFramePtr); }

ClientData GlobalNamespaceData(Tcl_Interp *interp) { return I(interp)->globalNsPtr->clientData; }

int NestingDepth(Tcl_Interp *interp) { return I(interp)->numLevels; }

/* Relies on the DELETED bit of Interp.flags. */
int ClearDeletedFlag(Tcl_Interp *interp)
{
    int saved = I(interp)->flags;
    I(interp)->flags &= ~DELETED;
    return saved;
}

/* A deletion that came meanwhile stays: Tcl frees the interpreter later. */
void RestoreFlags(Tcl_Interp *interp, int flags) { I(interp)->flags = flags | (I(interp)->flags & DELETED); }

int SetDeletedFlag(Tcl_Interp *interp)
{
    int saved = I(interp)->flags;
    I(interp)->flags |= DELETED;
    return saved;
}

void ReplaceFlags(Tcl_Interp *interp, int flags) { I(interp)->flags = flags; }

/* Bumping Interp.compileEpoch makes Tcl recompile all byte code on next use. */
void InvalidateCompiledCode(Tcl_Interp *interp) { I(interp)->compileEpoch++; }

/* What Tcl_ResetResult clears besides the result: the error's information
 * and code, the return options and the flags of an error being logged. */
bool HoldsErrorState(Tcl_Interp *interp)
{
    Interp *iPtr = I(interp);
    return iPtr->errorInfo != nullptr || iPtr->errorCode != nullptr || iPtr->returnOpts != nullptr ||
           iPtr->returnCode != TCL_OK || iPtr->returnLevel != 1 || (iPtr->flags & (ERR_ALREADY_LOGGED | ERR_LEGACY_COPY));
}

unsigned CompileEpoch(Tcl_Interp *interp) { return static_cast<unsigned>(I(interp)->compileEpoch); }

/* ---- call frames: CallFrame.callerPtr, callerVarPtr, level, nsPtr, isProcCallFrame, objc, objv, procPtr ---- */

Tcl_CallFrame *FrameCaller(Tcl_CallFrame *frame) { return PublicFrame(F(frame)->callerPtr); }

Tcl_CallFrame *FrameCallerVar(Tcl_CallFrame *frame) { return PublicFrame(F(frame)->callerVarPtr); }

int FrameLevel(Tcl_CallFrame *frame) { return F(frame)->level; }

Tcl_Namespace *FrameNamespace(Tcl_CallFrame *frame)
{
    return reinterpret_cast<Tcl_Namespace *>(F(frame)->nsPtr);
}

bool FrameIsProc(Tcl_CallFrame *frame) { return (F(frame)->isProcCallFrame & FRAME_IS_PROC) != 0; }

int FrameObjc(Tcl_CallFrame *frame) { return F(frame)->objc; }

Tcl_Obj *const *FrameObjv(Tcl_CallFrame *frame) { return F(frame)->objv; }

/* The command of the procedure that runs in a procedure frame (Proc.cmdPtr). */
Tcl_Command FrameProcCommand(Tcl_CallFrame *frame)
{
    CallFrame *f = F(frame);
    if (!(f->isProcCallFrame & FRAME_IS_PROC) || f->procPtr == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Tcl_Command>(f->procPtr->cmdPtr);
}

void PushNamespaceFrame(Tcl_Interp *interp, Tcl_CallFrame *frame, Tcl_Namespace *ns)
{
    Tcl_PushCallFrame(interp, frame, ns, 0);
}

void PopFrame(Tcl_Interp *interp) { Tcl_PopCallFrame(interp); }

/*
 * A procedure frame whose local-variable table (CallFrame.varTablePtr) is a
 * table of our own; Tcl creates the table on the first variable when NULL.
 */
void PushLocalsFrame(Tcl_Interp *interp, Tcl_CallFrame *frame, Tcl_Namespace *ns,
                     FakeProc *proc, Tcl_HashTable *table)
{
    Tcl_PushCallFrame(interp, frame, ns, FRAME_IS_PROC);
    CallFrame *f = F(frame);
    f->procPtr = reinterpret_cast<Proc *>(proc);
    f->varTablePtr = reinterpret_cast<TclVarHashTable *>(table);
}

bool FrameShowsObjectVars(Tcl_CallFrame *frame, FakeProc *proc)
{
    return F(frame)->procPtr == reinterpret_cast<Proc *>(proc);
}

Tcl_HashTable *DetachFrameLocals(Tcl_CallFrame *frame)
{
    CallFrame *f = F(frame);
    Tcl_HashTable *table = reinterpret_cast<Tcl_HashTable *>(f->varTablePtr);
    f->varTablePtr = nullptr;
    f->procPtr = nullptr;
    return table;
}

bool FramesUseTable(Tcl_Interp *interp, Tcl_HashTable *table)
{
    for (CallFrame *f = I(interp)->framePtr; f != nullptr; f = f->callerPtr) {
        if (reinterpret_cast<Tcl_HashTable *>(f->varTablePtr) == table) {
            return true;
        }
    }
    return false;
}

/* Namespace.activationCount follows the frames moved from one namespace to another. */
void RetargetFrames(Tcl_Interp *interp, Tcl_HashTable *table, Tcl_Namespace *ns)
{
    for (CallFrame *f = I(interp)->framePtr; f != nullptr; f = f->callerPtr) {
        if (reinterpret_cast<Tcl_HashTable *>(f->varTablePtr) != table) {
            continue;
        }
        f->varTablePtr = nullptr;
        f->procPtr = nullptr;
        f->isProcCallFrame = 0;
        f->nsPtr->activationCount--;
        f->nsPtr = N(ns);
        f->nsPtr->activationCount++;
    }
}

/* The procedure record of object variable frames: interpreter and a reference. */
void InitFakeProc(FakeProc *fake, Tcl_Interp *interp)
{
    std::memset(fake, 0, sizeof(*fake));
    Proc *proc = reinterpret_cast<Proc *>(fake);
    proc->iPtr = I(interp);
    proc->refCount = 1;
}

/* TclObjGetFrame: Tcl's own reading of an uplevel level word. */
int GetFrameOfLevel(Tcl_Interp *interp, Tcl_Obj *level, Tcl_CallFrame **frame)
{
    CallFrame *f = nullptr;
    int result = TclObjGetFrame(interp, level, &f);
    *frame = PublicFrame(f);
    return result;
}

/* ---- commands: Command.objProc, objClientData, deleteProc, cmdEpoch, nsPtr, refCount, flags ---- */

Tcl_ObjCmdProc *CommandObjProc(Tcl_Command cmd) { return C(cmd)->objProc; }

Tcl_ObjCmdProc *CommandNreProc(Tcl_Command cmd) { return C(cmd)->nreProc; }

const void *CommandCompiler(Tcl_Command cmd) { return reinterpret_cast<const void *>(C(cmd)->compileProc); }

ClientData CommandObjClientData(Tcl_Command cmd) { return C(cmd)->objClientData; }

Tcl_CmdDeleteProc *CommandDeleteProc(Tcl_Command cmd) { return C(cmd)->deleteProc; }

ClientData CommandDeleteData(Tcl_Command cmd) { return C(cmd)->deleteData; }

int CommandEpoch(Tcl_Command cmd) { return C(cmd)->cmdEpoch; }

Tcl_Namespace *CommandNamespace(Tcl_Command cmd)
{
    return reinterpret_cast<Tcl_Namespace *>(C(cmd)->nsPtr);
}

/* A reference keeps the Command structure readable after deletion. */
void CommandPreserve(Tcl_Command cmd) { C(cmd)->refCount++; }

/* TclCleanupCommand frees the structure with its last reference. */
void CommandRelease(Tcl_Command cmd)
{
    Command *c = C(cmd);
    if (c->refCount > 1) {
        c->refCount--;
    } else {
        TclCleanupCommand(c);
    }
}

int CommandRefCount(Tcl_Command cmd) { return C(cmd)->refCount; }

/* Gives back a reference without ever freeing the structure. */
void CommandDropReference(Tcl_Command cmd)
{
    if (C(cmd)->refCount > 1) {
        C(cmd)->refCount--;
    }
}

void ClearCommandDeleteProc(Tcl_Command cmd)
{
    C(cmd)->deleteProc = nullptr;
    C(cmd)->deleteData = nullptr;
}

bool CommandIsBeingDeleted(Tcl_Command cmd) { return (C(cmd)->flags & kCommandDying) != 0; }

/* Deletion sets the dying flag first and, once done, CMD_DEAD and a NULL
 * objProc; a delete trace can leave the dying flag cleared, the others stay. */
bool CommandIsDeleted(Tcl_Command cmd)
{
    const Command *c = C(cmd);
    return (c->flags & (kCommandDying | CMD_DEAD)) != 0 || c->objProc == nullptr;
}

/* A hidden command sits in the interpreter's table of hidden commands
 * instead of its namespace's table. */
bool CommandIsHidden(Tcl_Command cmd)
{
    const Command *c = C(cmd);
    return c->hPtr != nullptr && c->hPtr->tablePtr != &c->nsPtr->cmdTable;
}

Tcl_Command OriginalCommand(Tcl_Command cmd)
{
    Tcl_Command original = TclGetOriginalCommand(cmd);
    return original ? original : cmd;
}

/* Exact lookup in a namespace's command table (Namespace.cmdTable). */
Tcl_Command FindCommandInTable(Tcl_Namespace *ns, const char *name)
{
    return FindCommandInTable(ns, HashName(name));
}

bool DirectCommandLookup() { return on.stringTables; }

Tcl_Command FindCommandThroughTcl(Tcl_HashTable *table, const char *name)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(table, name);
    return entry ? static_cast<Tcl_Command>(Tcl_GetHashValue(entry)) : nullptr;
}

/* Command.hPtr is the command's entry in its namespace's command table;
 * Tcl clears it when the command is deleted. */
const char *CommandName(Tcl_Command cmd)
{
    Tcl_HashEntry *entry = C(cmd)->hPtr;
    return entry ? entry->key.string : "";
}

/* The key of Command.hPtr with the hash Tcl stored in the entry, which is
 * the hash of the same name in any other command table. */
HashedName CommandKey(Tcl_Command cmd)
{
    Tcl_HashEntry *entry = C(cmd)->hPtr;
    if (entry == nullptr || !on.stringTables) {
        return HashName(CommandName(cmd));
    }
    return {entry->key.string, static_cast<unsigned int>(reinterpret_cast<size_t>(entry->hash))};
}

/* ---- watching command creation: Tcl_HashTable.createProc of Namespace.cmdTable ---- */

std::atomic<std::uint64_t> commandCreations{0};

namespace {

using CreateEntryProc = Tcl_HashEntry *(*)(Tcl_HashTable *, const char *, int *);

/* Tcl's own entry creation of every hash table, read from a table at load. */
CreateEntryProc tclCreateEntry = nullptr;
std::atomic<bool> creationWatched{false};

/* Every command creation goes through the table's createProc (through
 * Tcl_CreateHashEntry, a macro that calls it): Tcl_CreateObjCommand,
 * Tcl_CreateCommand, TclRenameCommand and the imports made with them. */
Tcl_HashEntry *CountingCreateEntry(Tcl_HashTable *table, const char *key, int *isNew)
{
    commandCreations.fetch_add(1, std::memory_order_relaxed);
    return tclCreateEntry(table, key, isNew);
}

/* Whether a string table with the counting createProc counts and still
 * makes and finds its entries as Tcl does. */
bool CountingMatchesTcl()
{
    Tcl_HashTable table;
    Tcl_InitHashTable(&table, TCL_STRING_KEYS);
    tclCreateEntry = table.createProc;
    table.createProc = CountingCreateEntry;
    std::uint64_t before = commandCreations.load(std::memory_order_relaxed);
    bool same = true;
    char key[32];
    for (int i = 0; i < 40; i++) { /* enough keys to make Tcl rebuild the buckets */
        std::snprintf(key, sizeof key, "key%d", i);
        int isNew;
        Tcl_HashEntry *entry = Tcl_CreateHashEntry(&table, key, &isNew);
        same = same && isNew && Tcl_FindHashEntry(&table, key) == entry;
    }
    same = same && table.createProc == CountingCreateEntry &&
           commandCreations.load(std::memory_order_relaxed) - before == 40;
    Tcl_DeleteHashTable(&table);
    return same;
}

} // namespace

bool CommandCreationWatched() { return creationWatched.load(std::memory_order_relaxed); }

void WatchCommandCreation(Tcl_Namespace *ns)
{
    if (!CommandCreationWatched()) {
        return;
    }
    Tcl_HashTable *table = &N(ns)->cmdTable;
    if (table->createProc == CountingCreateEntry) {
        return;
    }
    if (table->createProc != tclCreateEntry) {
        /* A table of another kind: creations there would go unseen. */
        creationWatched.store(false, std::memory_order_relaxed);
        commandCreations.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    table->createProc = CountingCreateEntry;
    if (table->numEntries > 0) {
        commandCreations.fetch_add(1, std::memory_order_relaxed);
    }
}

Tcl_Command FindCommandByFullName(Tcl_Interp *interp, const char *name)
{
    Namespace *ns;
    const char *tail;
    Walk walk = on.stringTables ? WalkFullName(I(interp), name, false, &ns, &tail) : Walk::Unusual;
    if (walk == Walk::Missing) {
        return nullptr;
    }
    if (walk == Walk::Unusual || ns->cmdResProc != nullptr) {
        return Tcl_FindCommand(interp, name, nullptr, 0);
    }
    return FindCommandInTable(reinterpret_cast<Tcl_Namespace *>(ns), tail);
}

Tcl_Namespace *FindNamespaceByFullName(Tcl_Interp *interp, const char *name)
{
    Namespace *ns;
    const char *tail;
    Walk walk = on.stringTables ? WalkFullName(I(interp), name, true, &ns, &tail) : Walk::Unusual;
    if (walk == Walk::Missing) {
        return nullptr;
    }
    if (walk == Walk::Unusual) {
        return Tcl_FindNamespace(interp, name, nullptr, 0);
    }
    return reinterpret_cast<Tcl_Namespace *>(ns);
}

Tcl_Namespace *FindChildNamespace(Tcl_Interp *interp, Tcl_Namespace *parent, const char *name)
{
    if (!on.stringTables) {
        return Tcl_FindNamespace(interp, name, parent, TCL_NAMESPACE_ONLY);
    }
    Tcl_HashEntry *h = FindSpanEntry(&N(parent)->childTable, name, std::strlen(name), HashName(name).hash);
    return h ? static_cast<Tcl_Namespace *>(Tcl_GetHashValue(h)) : nullptr;
}

Tcl_Command CommandNamedLikeNamespace(Tcl_Interp *interp, Tcl_Namespace *ns)
{
    Namespace *parent = N(ns)->parentPtr;
    if (parent == nullptr) {
        return nullptr;
    }
    if (!on.stringTables || I(interp)->resolverPtr != nullptr || parent->cmdResProc != nullptr) {
        return Tcl_FindCommand(interp, ns->fullName, nullptr, TCL_GLOBAL_ONLY);
    }
    return FindCommandInTable(reinterpret_cast<Tcl_Namespace *>(parent), ns->name);
}

Tcl_Command CommandOfHashEntry(Tcl_HashEntry *entry)
{
    return static_cast<Tcl_Command>(Tcl_GetHashValue(entry));
}

/* Wrapping replaces objProc and disables the byte-code compiler and the NRE
 * entry of the command, so that every call reaches the wrapper. */
CommandImplementation GetCommandImplementation(Tcl_Command cmd)
{
    Command *c = C(cmd);
    return {c->objProc, c->objClientData, reinterpret_cast<void *>(c->nreProc),
            reinterpret_cast<void *>(c->compileProc)};
}

void WrapCommand(Tcl_Interp *interp, Tcl_Command cmd, Tcl_ObjCmdProc *objProc, Tcl_ObjCmdProc *nreProc)
{
    Command *c = C(cmd);
    c->objProc = objProc;
    c->nreProc = nreProc;
    c->compileProc = nullptr;
    InvalidateCompiledCode(interp);
}

void RestoreCommand(Tcl_Interp *interp, Tcl_Command cmd, const CommandImplementation &impl)
{
    Command *c = C(cmd);
    c->objProc = impl.objProc;
    c->nreProc = reinterpret_cast<Tcl_ObjCmdProc *>(impl.nreProc);
    c->compileProc = reinterpret_cast<CompileProc *>(impl.compileProc);
    InvalidateCompiledCode(interp);
}

/* ---- procedures: TclGetObjInterpProc, TclIsProc, Proc.cmdPtr, bodyPtr, firstLocalPtr ---- */

Tcl_ObjCmdProc *ScriptedProcProcedure() { return TclGetObjInterpProc(); }

Proc *ProcOfCommand(Tcl_Command cmd) { return TclIsProc(C(cmd)); }

void PreserveProc(Proc *proc) { proc->refCount++; }

void ReleaseProc(Proc *proc)
{
    if (--proc->refCount <= 0) {
        TclProcCleanupProc(proc);
    }
}

/* Tcl runs a procedure body in the namespace of Proc.cmdPtr. */
void SetProcCommand(Proc *proc, Tcl_Command cmd) { proc->cmdPtr = C(cmd); }

Tcl_Command ProcCommand(Proc *proc) { return reinterpret_cast<Tcl_Command>(proc->cmdPtr); }

Tcl_Obj *ProcBody(Proc *proc) { return proc->bodyPtr; }

/* Proc.numArgs counts the formal arguments, which lead the compiled locals
 * (Proc.firstLocalPtr); Tcl flags a last one named "args" VAR_IS_ARGS. */
bool ProcTakesOnlyArgs(Proc *proc)
{
    CompiledLocal *first = proc->firstLocalPtr;
    return proc->numArgs == 1 && first != nullptr && (first->flags & VAR_IS_ARGS) && first->defValuePtr == nullptr;
}

/* Interp.tracePtr holds the interpreter's execution traces, Command.tracePtr
 * and CMD_HAS_EXEC_TRACES the command's; Interp.numLevels counts nested
 * evaluations against Interp.maxNestingDepth. */
bool CallWouldBeObserved(Tcl_Interp *interp, Tcl_Command cmd)
{
    Interp *iPtr = I(interp);
    Command *c = C(cmd);
    return iPtr->tracePtr != nullptr || c->tracePtr != nullptr || (c->flags & (CMD_HAS_EXEC_TRACES | kCommandDying)) ||
           Tcl_LimitTypeEnabled(interp, TCL_LIMIT_COMMANDS | TCL_LIMIT_TIME) || Tcl_InterpDeleted(interp) ||
           iPtr->numLevels + 2 >= iPtr->maxNestingDepth;
}

namespace {

/* The error-trace line Tcl adds for a failing procedure body, naming a
 * method by what runs: a filter's body is not the method it intercepts,
 * whose name the call carries. */
void ReportProcError(Tcl_Interp *interp, Tcl_Obj *procName)
{
    constexpr int kLimit = 60;
    int line = Tcl_GetErrorLine(interp);
    if (Tcl_Obj *label = MethodFrameLabel(interp, reinterpret_cast<Tcl_CallFrame *>(I(interp)->framePtr))) {
        Tcl_IncrRefCount(label);
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (%s line %d)", Tcl_GetString(label), line));
        Tcl_DecrRefCount(label);
        return;
    }
    Tcl_Size length;
    const char *name = Tcl_GetStringFromObj(procName, &length);
    bool overflow = length > kLimit;
    Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (procedure \"%.*s%s\" line %d)",
                                                   static_cast<int>(overflow ? kLimit : length), name,
                                                   overflow ? "..." : "", line));
}

} // namespace

/* The steps of what Tcl's own procedure command does (TclPushProcCallFrame
 * followed by TclNRInterpProcCore); see StartScriptedProc.  Without the
 * shortcut, every call asks TclProcCompileProc, which returns at once when
 * the byte code is current. */
bool ProcBodyIsCompiled(Tcl_Interp *interp, Proc *proc)
{
    Namespace *ns = proc->cmdPtr->nsPtr;
    return on.byteCodeCheck && !(ns->flags & NS_DEAD) && CompiledBodyIsCurrent(I(interp), proc, ns);
}

/* A body whose namespace is gone cannot run: Tcl refuses (with a panic) to
 * push a frame for a dead namespace.  A script deleted the namespace after
 * the method was found (in a guard, say). */
int CompileProcBody(Tcl_Interp *interp, Proc *proc, Tcl_Obj *name)
{
    if (proc->cmdPtr->nsPtr->flags & NS_DEAD) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't call method '%s': its namespace was deleted", TclGetString(name)));
        Tcl_SetErrorCode(interp, "EKVAR", "DESTROYED", nullptr);
        return TCL_ERROR;
    }
    return TclProcCompileProc(interp, proc, proc->bodyPtr, proc->cmdPtr->nsPtr, "body of proc", TclGetString(name));
}

/*
 * The frame of a procedure body lives on Tcl's evaluation stack, where
 * TclNRInterpProcCore frees it when the body ends.  TclPushStackFrame is
 * that allocation followed by Tcl_PushCallFrame; the two called here save
 * the call that joins them on every method call, and the shortcut
 * procFrames fills in the frame in place of Tcl_PushCallFrame.  The
 * namespace is alive (see CompileProcBody).
 */
void PushProcFrame(Tcl_Interp *interp, Proc *proc, int objc, Tcl_Obj *const objv[], Tcl_CallFrame **frameOut)
{
    Namespace *ns = proc->cmdPtr->nsPtr;
    *frameOut = static_cast<Tcl_CallFrame *>(TclStackAlloc(interp, sizeof(CallFrame)));
    CallFrame *frame = F(*frameOut);
    if (on.procFrames) {
        PushFrameDirectly(I(interp), frame, ns);
    } else {
        Tcl_PushCallFrame(interp, *frameOut, reinterpret_cast<Tcl_Namespace *>(ns), FRAME_IS_PROC);
    }
    frame->objc = objc;
    frame->objv = objv;
    frame->procPtr = proc;
}

int RunProcBody(Tcl_Interp *interp, Proc *, Tcl_Obj *name)
{
    return TclNRInterpProcCore(interp, name, 1, ReportProcError);
}

/* Interp.ensembleRewrite, set by TclInitRewriteEnsemble; Tcl clears it
 * when it evaluates a command without TCL_EVAL_INVOKE. */
bool BeginArgumentRewrite(Tcl_Interp *interp, int shown, int replaced, Tcl_Obj *const words[])
{
    if (I(interp)->ensembleRewrite.sourceObjs != nullptr) {
        return false;
    }
    TclInitRewriteEnsemble(interp, shown, replaced, words);
    return true;
}

void EndArgumentRewrite(Tcl_Interp *interp, bool begun)
{
    if (begun) {
        TclResetRewriteEnsemble(interp, 1);
    }
}

void AddCallback(Tcl_Interp *interp, Tcl_NRPostProc *proc, ClientData d0, ClientData d1, ClientData d2,
                 ClientData d3)
{
    if (!on.callbackRecords || !AddCallbackFromCache(interp, proc, d0, d1, d2, d3)) {
        Tcl_NRAddCallback(interp, proc, d0, d1, d2, d3);
    }
}

/* ExecEnv.callbackPtr of the environment that runs (TOP_CB). */
CallbackMark MarkCallbacks(Tcl_Interp *interp)
{
    ExecEnv *env = I(interp)->execEnvPtr;
    return {env, env->callbackPtr};
}

bool CallbacksAddedSince(Tcl_Interp *interp, const CallbackMark &mark)
{
    ExecEnv *env = I(interp)->execEnvPtr;
    return env != mark.env || env->callbackPtr != mark.top;
}

/* TclNRRunCallbacks down to the mark, as Tcl_NRCallObjProc does after its
 * command procedure returned (its own first callback, Dummy, only marks). */
int RunCallbacksToMark(Tcl_Interp *interp, int result, const CallbackMark &mark)
{
    return TclNRRunCallbacks(interp, result, static_cast<NRE_callback *>(mark.top));
}

/* The callback is made by Tcl's function on top of the environment that
 * runs, then moved into the marked place of the marked environment (the
 * one that ran when the mark was taken: a coroutine made meanwhile runs in
 * an environment of its own). */
void AddCallbackAt(Tcl_Interp *interp, const CallbackMark &mark, Tcl_NRPostProc *proc, ClientData d0, ClientData d1,
                   ClientData d2, ClientData d3)
{
    Tcl_NRAddCallback(interp, proc, d0, d1, d2, d3);
    ExecEnv *now = I(interp)->execEnvPtr;
    NRE_callback *callback = now->callbackPtr;
    now->callbackPtr = callback->nextPtr;
    NRE_callback **link = &static_cast<ExecEnv *>(mark.env)->callbackPtr;
    while (*link != static_cast<NRE_callback *>(mark.top)) {
        link = &(*link)->nextPtr;
    }
    callback->nextPtr = *link;
    *link = callback;
}

/* Interp.execEnvPtr: the interpreter's own execution environment, or the
 * one of the coroutine that runs. */
void *ExecutionContext(Tcl_Interp *interp) { return I(interp)->execEnvPtr; }

bool InCoroutine(Tcl_Interp *interp) { return I(interp)->execEnvPtr->corPtr != nullptr; }

/* ExecEnv.rewind: set while a deleted coroutine unwinds. */
bool ContextIsUnwinding(void *context) { return static_cast<ExecEnv *>(context)->rewind != 0; }

/* ExecEnv.corPtr and CoroutineData.cmdPtr. */
Tcl_Command CoroutineCommandOf(void *context)
{
    CoroutineData *coroutine = static_cast<ExecEnv *>(context)->corPtr;
    return coroutine ? reinterpret_cast<Tcl_Command>(coroutine->cmdPtr) : nullptr;
}

/* The callbacks of the caller's environment without a tailcall (data[1]),
 * from the top: TclSetTailcall takes the first of them that is an NRCommand.
 * Tcl 9.0 takes the name back itself when it refuses the yield
 * (CoroutineData.yieldPtr): there is nothing to watch. */
void WatchTailcallPlaces(Tcl_Interp *interp, TailcallWatch *watch)
{
    watch->count = 0;
    if (TCL_MAJOR_VERSION >= 9) {
        return;
    }
    CoroutineData *coroutine = I(interp)->execEnvPtr->corPtr;
    if (coroutine == nullptr || coroutine->callerEEPtr == nullptr) {
        return;
    }
    for (NRE_callback *cb = coroutine->callerEEPtr->callbackPtr; cb != nullptr && watch->count < watch->kPlaces;
         cb = cb->nextPtr) {
        if (cb->data[1] == nullptr) {
            watch->places[watch->count++] = cb;
        }
    }
}

void *TailcallPlaceTaken(const TailcallWatch &watch)
{
    for (int i = 0; i < watch.count; i++) {
        if (static_cast<NRE_callback *>(watch.places[i])->data[1] != nullptr) {
            return watch.places[i];
        }
    }
    return nullptr;
}

void ForgetRefusedTailcall(void *place)
{
    NRE_callback *cb = static_cast<NRE_callback *>(place);
    Tcl_Obj *tailcall = static_cast<Tcl_Obj *>(cb->data[1]);
    if (tailcall != nullptr && cb->data[1] != reinterpret_cast<ClientData>(1)) {
        cb->data[1] = nullptr;
        Tcl_DecrRefCount(tailcall);
    }
}

/*
 * Tcl compiles a procedure with the arguments `args` and an empty body to
 * nothing (Command.compileProc); a temporary such procedure lends its
 * compile procedure to `cmd`.
 */
void CompileAsNoOp(Tcl_Interp *interp, Tcl_Command cmd)
{
    static const char kScript[] = "proc ::ekvar::__noop__ args {}";
    if (Tcl_Eval(interp, kScript) != TCL_OK) {
        Tcl_ResetResult(interp);
        return;
    }
    Tcl_Command noop = Tcl_FindCommand(interp, "::ekvar::__noop__", nullptr, TCL_GLOBAL_ONLY);
    if (noop != nullptr) {
        C(cmd)->compileProc = C(noop)->compileProc;
        Tcl_DeleteCommandFromToken(interp, noop);
    }
    Tcl_ResetResult(interp);
    InvalidateCompiledCode(interp);
}

std::vector<ProcArgument> ProcArguments(Proc *proc)
{
    std::vector<ProcArgument> args;
    for (CompiledLocal *local = proc->firstLocalPtr; local != nullptr; local = local->nextPtr) {
        if (local->flags & VAR_ARGUMENT) {
            args.push_back({Tcl_NewStringObj(local->name, local->nameLength), local->defValuePtr});
        }
    }
    return args;
}

/* ---- namespaces: Namespace.cmdTable, varTable, activationCount, flags ---- */

Tcl_HashTable *NamespaceCommandTable(Tcl_Namespace *ns) { return &N(ns)->cmdTable; }

Tcl_HashTable *NamespaceVarTable(Tcl_Namespace *ns) { return &N(ns)->varTable.table; }

/* Tcl keeps a namespace with active frames alive (dying) until they leave. */
int NamespaceActivationCount(Tcl_Namespace *ns) { return N(ns)->activationCount; }

bool NamespaceIsDying(Tcl_Namespace *ns) { return (N(ns)->flags & (NS_DYING | NS_DEAD)) != 0; }

namespace {
int OwnTableResolver(Tcl_Interp *, const char *name, Tcl_Namespace *ns, int, Tcl_Var *var)
{
    *var = FindVarInTable(&N(ns)->varTable.table, name);
    return *var ? TCL_OK : TCL_ERROR;
}
} // namespace

/* Namespace resolvers (Tcl_SetNamespaceResolvers) of variable lookups. */
OwnVariablesOnly::OwnVariablesOnly(Tcl_Namespace *ns) : ns_(ns)
{
    if (ns_ == nullptr) {
        return;
    }
    Tcl_ResolverInfo info;
    Tcl_GetNamespaceResolvers(ns_, &info);
    saved_[0] = reinterpret_cast<void *>(info.cmdResProc);
    saved_[1] = reinterpret_cast<void *>(info.varResProc);
    saved_[2] = reinterpret_cast<void *>(info.compiledVarResProc);
    Tcl_SetNamespaceResolvers(ns_, info.cmdResProc, OwnTableResolver, info.compiledVarResProc);
}

OwnVariablesOnly::~OwnVariablesOnly()
{
    if (ns_ == nullptr) {
        return;
    }
    Tcl_SetNamespaceResolvers(ns_, reinterpret_cast<Tcl_ResolveCmdProc *>(saved_[0]),
                              reinterpret_cast<Tcl_ResolveVarProc *>(saved_[1]),
                              reinterpret_cast<Tcl_ResolveCompiledVarProc *>(saved_[2]));
}

namespace {
/* The namespaces whose variables ResetNamespaceVariables deletes right now. */
thread_local std::vector<Tcl_Namespace *> *namespacesBeingReset EKVAR_INITIAL_EXEC = nullptr;

/*
 * TclDeleteVars unsets each variable, running its traces, and then removes
 * its entry.  A trace that links the variable (instvar, upvar) and lets the
 * link go frees the entry of the undefined variable already, and the
 * removal afterwards corrupts the table.  So every variable is held
 * (VarHashRefCount) while the table goes, as Tcl's own deletion of a
 * namespace's variables does, and each is let go afterwards.  A table
 * without traces goes straight to TclDeleteVars.
 */
void DeleteVarsHeld(Interp *iPtr, TclVarHashTable *table)
{
    if (!VarTableHasTraces(&table->table)) {
        TclDeleteVars(iPtr, table);
        return;
    }
    /* Most tables are small: their variables are listed on the stack. */
    constexpr int kOnStack = 16;
    Var *onStack[kOnStack];
    std::vector<Var *> onHeap;
    int count = table->table.numEntries;
    if (count > kOnStack) {
        onHeap.resize(static_cast<size_t>(count));
    }
    Var **held = count > kOnStack ? onHeap.data() : onStack;
    int n = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(&table->table, &search); h != nullptr && n < count;
         h = Tcl_NextHashEntry(&search)) {
        Var *var = reinterpret_cast<Var *>(reinterpret_cast<char *>(h) - offsetof(VarInHash, entry));
        VarHashRefCount(var)++;
        held[n++] = var;
    }
    TclDeleteVars(iPtr, table);
    for (int i = 0; i < n; i++) {
        VarHashRefCount(held[i])--;
        TclCleanupVar(held[i], nullptr);
    }
}
} // namespace

/* TclDeleteVars unsets every variable (running traces) and deletes the table;
 * a nested call on the same table would free the entries it walks. */
void ResetNamespaceVariables(Tcl_Interp *interp, Tcl_Namespace *ns)
{
    std::vector<Tcl_Namespace *> &active = PerThread(namespacesBeingReset);
    if (std::find(active.begin(), active.end(), ns) != active.end()) {
        return;
    }
    /* A namespace that Tcl deletes (Namespace.flags NS_DYING) has its
     * variables deleted by Tcl, perhaps right now, walking the same table. */
    if (N(ns)->flags & NS_DYING) {
        return;
    }
    active.push_back(ns);
    DeleteVarsHeld(I(interp), &N(ns)->varTable);
    TclInitVarHashTable(&N(ns)->varTable, N(ns));
    active.erase(std::find(active.begin(), active.end(), ns));
}

/* Namespace.activationCount: Tcl_DeleteNamespace defers the teardown of a
 * namespace with activations, and Tcl_PopCallFrame finishes it when the
 * last one ends.  The hold counts as an activation, as a pushed frame does;
 * it ends with Tcl_PopCallFrame itself, on a frame of the namespace put on
 * top of the interpreter's frames for the call, whose caller fields give
 * the current frames back (its locals and tailcall are empty), so that the
 * rule of the running Tcl decides. */
NamespaceHold::NamespaceHold(Tcl_Namespace *ns) : ns_(ns) { N(ns_)->activationCount++; }

NamespaceHold::~NamespaceHold()
{
    Namespace *ns = N(ns_);
    Interp *iPtr = I(ns->interp);
    CallFrame *current = iPtr->framePtr;
    CallFrame *currentVar = iPtr->varFramePtr;
    CallFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.nsPtr = ns;
    frame.callerPtr = current;
    frame.callerVarPtr = currentVar;
    iPtr->framePtr = &frame;
    Tcl_PopCallFrame(ns->interp);
    /* Without a current frame (an interpreter in its last stage), Tcl leaves
     * the frames as they are. */
    iPtr->framePtr = current;
    iPtr->varFramePtr = currentVar;
}

/* ---- variables: TclVarHashTable, VarInHash, Var.flags and value ---- */

Tcl_HashTable *NewLocalVarTable()
{
    TclVarHashTable *table = reinterpret_cast<TclVarHashTable *>(ckalloc(sizeof(TclVarHashTable)));
    TclInitVarHashTable(table, nullptr);
    return &table->table;
}

void ClearVarTable(Tcl_Interp *interp, Tcl_HashTable *table)
{
    TclVarHashTable *vars = reinterpret_cast<TclVarHashTable *>(table);
    DeleteVarsHeld(I(interp), vars);
    TclInitVarHashTable(vars, nullptr);
}

void DeleteVarTable(Tcl_Interp *interp, Tcl_HashTable *table)
{
    DeleteVarsHeld(I(interp), reinterpret_cast<TclVarHashTable *>(table));
    ckfree(reinterpret_cast<char *>(table));
}

namespace {
/* Bucket of a hash value in a table, as Tcl's hash code computes it. */
Tcl_HashEntry **BucketOfHash(Tcl_HashTable *table, size_t hash)
{
    size_t index;
    if (table->typePtr != nullptr && table->typePtr->hashKeyProc != nullptr &&
        !(table->typePtr->flags & TCL_HASH_KEY_RANDOMIZE_HASH)) {
        index = hash & table->mask;
    } else {
        index = ((hash * 1103515245UL) >> table->downShift) & table->mask;
    }
    return &table->buckets[index];
}

Tcl_HashEntry **BucketOf(Tcl_HashTable *table, Tcl_HashEntry *entry)
{
    return BucketOfHash(table, reinterpret_cast<size_t>(entry->hash));
}
} // namespace

/*
 * Moves the hash entries themselves (each entry is part of its variable's
 * VarInHash record), so that links, traces and values stay attached.
 */
void MoveVariables(Tcl_HashTable *from, Tcl_Namespace *ns, void (*clash)(const char *name))
{
    Tcl_HashTable *to = &N(ns)->varTable.table;
    for (int i = 0; i < from->numBuckets; i++) {
        Tcl_HashEntry **link = &from->buckets[i];
        while (*link != nullptr) {
            Tcl_HashEntry *entry = *link;
            if (entry->key.objPtr == nullptr) {
                Tcl_Panic("Can't copy: Hash Entry with no name");
            }
            if (Tcl_FindHashEntry(to, reinterpret_cast<char *>(entry->key.objPtr)) != nullptr) {
                clash(TclGetString(entry->key.objPtr));
                link = &entry->nextPtr;
                continue;
            }
            *link = entry->nextPtr;
            from->numEntries--;
            entry->tablePtr = to;
            Tcl_HashEntry **bucket = BucketOf(to, entry);
            entry->nextPtr = *bucket;
            *bucket = entry;
            to->numEntries++;
        }
    }
}

Tcl_Var FindVarInTable(Tcl_HashTable *table, const char *name)
{
    if (on.variableTables) {
        Tcl_HashEntry *entry = FindVarEntryDirectly(table, name, std::strlen(name), nullptr);
        return entry ? VarOfHashEntry(entry) : nullptr;
    }
    Tcl_Obj *key = Tcl_NewStringObj(name, -1);
    Tcl_IncrRefCount(key);
    Tcl_HashEntry *entry = Tcl_FindHashEntry(table, reinterpret_cast<char *>(key));
    Tcl_DecrRefCount(key);
    return entry ? VarOfHashEntry(entry) : nullptr;
}

Tcl_Var VarOfHashEntry(Tcl_HashEntry *entry)
{
    /* The entry is a field of the variable's VarInHash record. */
    return PublicVar(reinterpret_cast<Var *>(reinterpret_cast<char *>(entry) - offsetof(VarInHash, entry)));
}

Tcl_Obj *VarNameOfHashEntry(Tcl_HashEntry *entry) { return entry->key.objPtr; }

bool VarIsUndefined(Tcl_Var var) { return TclIsVarUndefined(V(var)); }

bool VarIsLink(Tcl_Var var) { return TclIsVarLink(V(var)); }

bool VarIsArray(Tcl_Var var) { return TclIsVarArray(V(var)); }

Tcl_Obj *VarScalarValue(Tcl_Var var)
{
    Var *v = V(var);
    return TclIsVarScalar(v) ? v->value.objPtr : nullptr;
}

Tcl_HashTable *VarArrayTable(Tcl_Var var)
{
    Var *v = V(var);
    return TclIsVarArray(v) ? &v->value.tablePtr->table : nullptr;
}

/* TclObjLookupVar in the current variable frame. */
Tcl_Var LookupVar(Tcl_Interp *interp, Tcl_Obj *name, const char *name2, int flags,
                  const char *context, bool create)
{
    Var *array = nullptr;
    return PublicVar(TclObjLookupVar(interp, name, name2, flags, context, create, create, &array));
}

/* TclObjLookupVar and TclPtrUnsetVar: Tcl_UnsetVar2 without making a value
 * of the name. */
void UnsetVar(Tcl_Interp *interp, Tcl_Obj *name)
{
    Var *array = nullptr;
    Var *var = TclObjLookupVar(interp, name, nullptr, 0, "unset", 0, 0, &array);
    if (var != nullptr) {
        TclPtrUnsetVar(interp, PublicVar(var), PublicVar(array), name, nullptr, 0);
    }
}

bool VarResolversSee(Tcl_Interp *interp, Tcl_Namespace *ns)
{
    return I(interp)->resolverPtr != nullptr || N(ns)->varResProc != nullptr;
}

Tcl_Var TableVar(Tcl_HashTable *table, Tcl_Obj *name, bool create)
{
    /* The tables are keyed by name values (TclVarHashTable). */
    Tcl_HashEntry *entry = nullptr;
    if (on.variableTables) {
        Tcl_Size length;
        const char *text = StringOf(name, &length);
        entry = FindVarEntryDirectly(table, text, length, name);
    } else {
        entry = Tcl_FindHashEntry(table, reinterpret_cast<const char *>(name));
    }
    if (entry == nullptr && create) {
        int isNew;
        entry = Tcl_CreateHashEntry(table, reinterpret_cast<const char *>(name), &isNew);
    }
    if (entry == nullptr) {
        return nullptr;
    }
    /* A lookup leads through links (upvar, global) to the variable itself. */
    Var *var = V(VarOfHashEntry(entry));
    while (TclIsVarLink(var)) {
        var = var->value.linkPtr;
    }
    return PublicVar(var);
}

bool VarIsTraced(Tcl_Var var) { return TclIsVarTraced(V(var)); }

bool VarTableHasTraces(Tcl_HashTable *table)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(table, &search); h != nullptr; h = Tcl_NextHashEntry(&search)) {
        Var *var = V(VarOfHashEntry(h));
        if (TclIsVarTraced(var)) {
            return true;
        }
        if (TclIsVarArray(var) && !TclIsVarLink(var) && var->value.tablePtr != nullptr
            && VarTableHasTraces(&var->value.tablePtr->table)) {
            return true;
        }
    }
    return false;
}

ClientData SoleVarTrace(Tcl_Interp *interp, Tcl_Var var, Tcl_VarTraceProc *proc)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&I(interp)->varTraces, reinterpret_cast<char *>(V(var)));
    VarTrace *trace = entry ? static_cast<VarTrace *>(Tcl_GetHashValue(entry)) : nullptr;
    if (trace == nullptr || trace->nextPtr != nullptr || trace->traceProc != proc) {
        return nullptr;
    }
    return trace->clientData;
}

/* Tcl_TraceVar2 and TraceVarEx past the lookup of the variable. */
void TraceFoundVar(Tcl_Interp *interp, Tcl_Var var, int flags, Tcl_VarTraceProc *proc, ClientData cd)
{
    constexpr int kKept = TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_TRACE_ARRAY |
                          TCL_TRACE_RESULT_DYNAMIC | TCL_TRACE_RESULT_OBJECT;
    VarTrace *trace = reinterpret_cast<VarTrace *>(ckalloc(sizeof(VarTrace)));
    trace->traceProc = proc;
    trace->clientData = cd;
    trace->flags = flags & kKept;
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&I(interp)->varTraces, reinterpret_cast<char *>(V(var)), &isNew);
    trace->nextPtr = isNew ? nullptr : static_cast<VarTrace *>(Tcl_GetHashValue(entry));
    Tcl_SetHashValue(entry, trace);
    V(var)->flags |= trace->flags & VAR_ALL_TRACES;
}

/* Tcl_UntraceVar2 past the lookup of the variable, for every trace that
 * runs the procedure. */
void UntraceFoundVar(Tcl_Interp *interp, Tcl_Var var, Tcl_VarTraceProc *proc, void (*release)(ClientData))
{
    Var *v = V(var);
    Interp *iPtr = I(interp);
    Tcl_HashEntry *entry = (v->flags & VAR_ALL_TRACES)
                               ? Tcl_FindHashEntry(&iPtr->varTraces, reinterpret_cast<char *>(v))
                               : nullptr;
    if (entry == nullptr) {
        return;
    }
    VarTrace *kept = nullptr; /* the other traces, in their order */
    VarTrace **keptEnd = &kept;
    int allFlags = 0;
    for (VarTrace *trace = static_cast<VarTrace *>(Tcl_GetHashValue(entry)), *next; trace != nullptr; trace = next) {
        next = trace->nextPtr;
        if (trace->traceProc != proc) {
            allFlags |= trace->flags;
            *keptEnd = trace;
            keptEnd = &trace->nextPtr;
            continue;
        }
        for (ActiveVarTrace *active = iPtr->activeVarTracePtr; active != nullptr; active = active->nextPtr) {
            if (active->nextTracePtr == trace) {
                active->nextTracePtr = next;
            }
        }
        ClientData cd = trace->clientData;
        trace->nextPtr = nullptr;
        Tcl_EventuallyFree(trace, TCL_DYNAMIC);
        release(cd);
    }
    *keptEnd = nullptr;
    if (kept != nullptr) {
        Tcl_SetHashValue(entry, kept);
    } else {
        Tcl_DeleteHashEntry(entry);
    }
    v->flags &= ~VAR_ALL_TRACES;
    if (allFlags & VAR_ALL_TRACES) {
        v->flags |= allFlags & VAR_ALL_TRACES;
    } else if (TclIsVarUndefined(v)) {
        TclCleanupVar(v, nullptr);
    }
}

bool VarTakesStore(Tcl_Var var)
{
    Var *v = V(var);
#ifdef VAR_CONSTANT
    if (v->flags & VAR_CONSTANT) {
        return false;
    }
#endif
    return !TclIsVarArray(v) && !TclIsVarLink(v) && !TclIsVarDeadHash(v);
}

/* TclPtrSetVarIdx of a plain value, neither appended nor traced. */
void StoreScalar(Tcl_Var var, Tcl_Obj *value)
{
    Var *v = V(var);
    Tcl_Obj *old = v->value.objPtr;
    if (value != old) {
        v->value.objPtr = value;
        Tcl_IncrRefCount(value);
        if (old != nullptr) {
            Tcl_DecrRefCount(old);
        }
    }
}

void LetErrorBeLogged(Tcl_Interp *interp) { I(interp)->flags &= ~ERR_ALREADY_LOGGED; }

Tcl_Obj *ReadVar(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, int flags)
{
    return TclPtrGetVar(interp, var, nullptr, name, nullptr, flags);
}

Tcl_Obj *WriteVar(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, Tcl_Obj *value, int flags)
{
    return TclPtrSetVar(interp, var, nullptr, name, nullptr, value, flags);
}

bool VarIsDefinedScalar(Tcl_Var var) { return TclIsVarScalar(V(var)) && !TclIsVarUndefined(V(var)); }

/* Relies on ExecEnv.constants, the interpreter's shared "1". */
Tcl_Obj *IncrVar(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, Tcl_Obj *amount, int flags)
{
    Tcl_Obj *by = amount != nullptr ? amount : I(interp)->execEnvPtr->constants[1];
    return TclPtrIncrObjVar(interp, var, nullptr, name, nullptr, by, flags);
}

/* TclVarTraceExists: the lookup of `info exists`, running read traces. */
Tcl_Var TraceExistsVar(Tcl_Interp *interp, const char *name)
{
    return PublicVar(TclVarTraceExists(interp, name));
}

namespace {
/* The local variable of a procedure frame named `name`, created when
 * missing; *index is its slot among the compiled locals, or -1. */
Var *FindOrCreateLocal(CallFrame *frame, Tcl_Obj *name, int *index)
{
    Tcl_Size length;
    const char *text = StringOf(name, &length);
    *index = -1;
    if (frame->numCompiledLocals > 0 && frame->localCachePtr != nullptr) {
        Tcl_Obj **names = &frame->localCachePtr->varName0;
        /* A name written in the body is mostly the very value that names the
         * local: both are the interpreter's literal for it. */
        for (int i = 0; i < frame->numCompiledLocals; i++) {
            if (names[i] == name) {
                *index = i;
                return &frame->compiledLocals[i];
            }
        }
        for (int i = 0; i < frame->numCompiledLocals; i++) {
            Tcl_Obj *localName = names[i];
            if (localName == nullptr) {
                continue; /* a temporary */
            }
            Tcl_Size localLength;
            const char *localText = StringOf(localName, &localLength);
            if (localLength == length && std::memcmp(localText, text, length) == 0) {
                *index = i;
                return &frame->compiledLocals[i];
            }
        }
    }
    if (frame->varTablePtr == nullptr) {
        frame->varTablePtr = reinterpret_cast<TclVarHashTable *>(NewLocalVarTable());
    }
    int isNew;
    return TclVarHashCreateVar(frame->varTablePtr, text, &isNew);
}
} // namespace

/* Links as upvar does (TclPtrMakeUpvar) after checking the cases that the
 * object system reports in its own words. */
LinkStatus LinkLocalVariable(Tcl_Interp *interp, Tcl_Var target, Tcl_Obj *localName)
{
    CallFrame *frame = I(interp)->varFramePtr;
    if (frame == nullptr || !(frame->isProcCallFrame & FRAME_IS_PROC)) {
        return LinkStatus::NotProcFrame;
    }
    int index;
    Var *local = FindOrCreateLocal(frame, localName, &index);
    Var *other = V(target);
    if (local == other) {
        return LinkStatus::Itself;
    }
    if (TclIsVarLink(local)) {
        if (local->value.linkPtr == other) {
            return LinkStatus::Linked;
        }
    } else if (!TclIsVarUndefined(local)) {
        return LinkStatus::Exists;
    } else if (TclIsVarTraced(local)) {
        return LinkStatus::Traced;
    }
    /* An unset compiled local is linked in its slot as Tcl's upvar links
     * it, without the name or a second search; any other through Tcl. */
    if (index >= 0 && !TclIsVarLink(local)) {
        TclSetVarLink(local);
        local->value.linkPtr = other;
        if (TclIsVarInHash(other)) {
            VarHashRefCount(other)++;
        }
        return LinkStatus::Linked;
    }
    int linked = index >= 0 ? TclPtrMakeUpvar(interp, other, nullptr, 0, index)
                            : TclPtrObjMakeUpvar(interp, target, localName, 0);
    return linked == TCL_OK ? LinkStatus::Linked : LinkStatus::Failed;
}

} // namespace ekvar::tcl

/* ==== Shortcuts ==== */

namespace ekvar::tcl {

namespace {

/* Each shortcut with its switch; the releases it was checked against come
 * from the table of the copies of Tcl's logic (core/tclmirrors.txt), each
 * release as a word of a list " 8.6.13 8.6.16 ".  A Tcl of another
 * release, or a build from another release's headers, runs without it. */
struct Shortcut {
    const char *name;
    bool ShortcutSwitches::*flag;
};
constexpr Shortcut kShortcuts[] = {
    {"stringTables", &ShortcutSwitches::stringTables},
    {"variableTables", &ShortcutSwitches::variableTables},
    {"byteCodeCheck", &ShortcutSwitches::byteCodeCheck},
    {"callbackRecords", &ShortcutSwitches::callbackRecords},
    {"commandCreations", &ShortcutSwitches::commandCreations},
    {"procFrames", &ShortcutSwitches::procFrames},
};
struct CheckedReleases {
    const char *shortcut;
    const char *releases;
};
constexpr CheckedReleases kCheckedReleases[] = {
#include "tclmirrors.inc"
};

/* Whether the table lists `release` ("8.6.16") for the shortcut. */
bool CheckedAgainst(const char *shortcut, const char *release)
{
    char word[32];
    std::snprintf(word, sizeof word, " %s ", release);
    for (const CheckedReleases &entry : kCheckedReleases) {
        if (std::strcmp(entry.shortcut, shortcut) == 0) {
            return std::strstr(entry.releases, word) != nullptr;
        }
    }
    return false;
}

/* The type of compiled bodies, which Tcl does not export. */
const Tcl_ObjType *byteCodeType = nullptr;

/* EKVAR_NO_SHORTCUTS set to anything but "" or "0" switches every one off. */
bool ShortcutsRefusedByEnvironment()
{
    const char *value = std::getenv("EKVAR_NO_SHORTCUTS");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

/* Tcl sets Interp.allocCache in builds with the threaded allocator, whose
 * cache TclAllocObjStorageEx takes callback records from. */
bool InterpHasAllocCache(Tcl_Interp *interp) { return I(interp)->allocCache != nullptr; }

void DecideShortcuts(Tcl_Interp *interp)
{
    if (ShortcutsRefusedByEnvironment()) {
        return;
    }
    /* Final releases only: the headers' patch level and the running one. */
    int major, minor, patch, level;
    Tcl_GetVersion(&major, &minor, &patch, &level);
    if (level != TCL_FINAL_RELEASE || TCL_RELEASE_LEVEL != TCL_FINAL_RELEASE) {
        return;
    }
    char running[32];
    std::snprintf(running, sizeof running, "%d.%d.%d", major, minor, patch);
    for (const Shortcut &shortcut : kShortcuts) {
        on.*shortcut.flag = CheckedAgainst(shortcut.name, running) && CheckedAgainst(shortcut.name, TCL_PATCH_LEVEL);
    }
    byteCodeType = Tcl_GetObjType("bytecode");
    on.byteCodeCheck = on.byteCodeCheck && byteCodeType != nullptr;
    on.callbackRecords = on.callbackRecords && InterpHasAllocCache(interp);
    on.commandCreations = on.commandCreations && CountingMatchesTcl();
    creationWatched.store(on.commandCreations, std::memory_order_relaxed);
}

} // namespace

/* Decided once per process, by the first interpreter that loads the package. */
void CheckShortcuts(Tcl_Interp *interp)
{
    static std::once_flag decided;
    std::call_once(decided, DecideShortcuts, interp);
}

Tcl_Obj *ShortcutsInUse()
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (const Shortcut &shortcut : kShortcuts) {
        if (on.*shortcut.flag) {
            Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(shortcut.name, -1));
        }
    }
    return names;
}

/* ---- stringTables: Tcl_HashTable with TCL_STRING_KEYS (tclHash.c) ----
 * The hash of a string key is HashStringKey's (result += (result << 3) + c
 * over the bytes); string tables have no RANDOMIZE_HASH flag, so the bucket
 * is the hash masked.  Method lookup reads command tables this way, which
 * saves the indirect calls of Tcl_FindHashEntry on the hottest path. */

HashedName HashName(const char *text)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    unsigned int hash = 0;
    for (; *p != 0; p++) {
        hash += (hash << 3) + *p;
    }
    return {text, hash};
}

namespace {

/* The entry of a string key given as a span with its hash already computed
 * (Tcl's string hash, see FindCommandInTable). */
Tcl_HashEntry *FindSpanEntry(Tcl_HashTable *table, const char *key, size_t length, unsigned int hash)
{
    for (Tcl_HashEntry *h = table->buckets[hash & table->mask]; h != nullptr; h = h->nextPtr) {
        if (static_cast<unsigned int>(reinterpret_cast<size_t>(h->hash)) == hash &&
            std::memcmp(key, h->key.string, length) == 0 && h->key.string[length] == '\0') {
            return h;
        }
    }
    return nullptr;
}

/*
 * Follows the namespaces of a name "::a::b::c" from the global namespace
 * (Namespace.childTable); with `whole`, every component is a namespace,
 * otherwise the last one is left in *tail.  Each component is hashed while
 * it is scanned, so that the name is read once.  Separators of more than two
 * colons and empty components are left to Tcl.
 */
Walk WalkFullName(Interp *iPtr, const char *name, bool whole, Namespace **ns, const char **tail)
{
    if (iPtr->resolverPtr != nullptr || name[0] != ':' || name[1] != ':') {
        return Walk::Unusual;
    }
    Namespace *current = iPtr->globalNsPtr;
    const char *p = name + 2;
    while (*p != '\0') {
        const char *q = p;
        unsigned int hash = 0;
        while (*q != '\0' && !(q[0] == ':' && q[1] == ':')) {
            hash += (hash << 3) + static_cast<unsigned char>(*q);
            q++;
        }
        bool last = *q == '\0';
        if (q == p || (!last && (q[2] == ':' || q[2] == '\0'))) {
            return Walk::Unusual;
        }
        if (last && !whole) {
            break;
        }
        Tcl_HashEntry *h = FindSpanEntry(&current->childTable, p, static_cast<size_t>(q - p), hash);
        if (h == nullptr) {
            return Walk::Missing;
        }
        current = static_cast<Namespace *>(Tcl_GetHashValue(h));
        p = last ? q : q + 2;
    }
    if (!whole && *p == '\0') {
        return Walk::Unusual;
    }
    *ns = current;
    *tail = p;
    return Walk::Found;
}
/* ---- variableTables: TclVarHashTable (tclVar.c, TclHashObjKey) ----
 * Variable tables hash their Tcl_Obj keys by the keys' strings with the hash
 * of string keys, and their key type has no RANDOMIZE_HASH flag either. */
[[gnu::always_inline]] inline Tcl_HashEntry *FindVarEntryDirectly(Tcl_HashTable *table, const char *name, size_t length,
                                                                 Tcl_Obj *nameObj)
{
    unsigned int hash = HashName(name).hash;
    for (Tcl_HashEntry *h = *BucketOfHash(table, hash); h != nullptr; h = h->nextPtr) {
        if (static_cast<unsigned int>(reinterpret_cast<size_t>(h->hash)) != hash) {
            continue;
        }
        /* The key is mostly the very value that names the variable: both
         * are the interpreter's literal for it. */
        Tcl_Obj *keyObj = h->key.objPtr;
        if (keyObj == nameObj) {
            return h;
        }
        Tcl_Size keyLength;
        const char *key = StringOf(keyObj, &keyLength);
        if (static_cast<size_t>(keyLength) == length && std::memcmp(key, name, length) == 0) {
            return h;
        }
    }
    return nullptr;
}

/* ---- byteCodeCheck: the test at the start of TclProcCompileProc ----
 * The byte code serves as it is when it belongs to this interpreter, the
 * current compile epoch, the namespace and its resolver epoch, and to this
 * procedure unless it was precompiled (a body without a string). */
bool CompiledBodyIsCurrent(Interp *iPtr, Proc *proc, Namespace *ns)
{
    Tcl_Obj *body = proc->bodyPtr;
    if (body->typePtr != byteCodeType) {
        return false;
    }
    ByteCode *code = static_cast<ByteCode *>(body->internalRep.twoPtrValue.ptr1);
    return reinterpret_cast<Interp *>(*code->interpHandle) == iPtr && code->compileEpoch == iPtr->compileEpoch &&
           code->nsPtr == ns && code->nsEpoch == ns->resolverEpoch && (code->procPtr == proc || body->bytes == nullptr);
}

/* ---- callbackRecords: Tcl_NRAddCallback (TclNRAddCallback, TCLNR_ALLOC) ----
 * Tcl takes the record of a callback (NRE_callback, Tcl_Obj-sized) from the
 * interpreter's cache of free values (Interp.allocCache, as
 * TclAllocObjStorageEx does) and pushes it on ExecEnv.callbackPtr; running
 * the callback gives the record back to that cache.  Done here that saves a
 * call through the stub table on every method call.  Without a free record
 * Tcl's function refills the cache. */
bool AddCallbackFromCache(Tcl_Interp *interp, Tcl_NRPostProc *proc, ClientData d0, ClientData d1, ClientData d2,
                          ClientData d3)
{
    AllocCache *cache = I(interp)->allocCache;
    if (cache->numObjects == 0) {
        return false;
    }
    Tcl_Obj *record = cache->firstObjPtr;
    cache->firstObjPtr = static_cast<Tcl_Obj *>(record->internalRep.twoPtrValue.ptr1);
    cache->numObjects--;
    NRE_callback *callback = reinterpret_cast<NRE_callback *>(record);
    callback->procPtr = proc;
    callback->data[0] = d0;
    callback->data[1] = d1;
    callback->data[2] = d2;
    callback->data[3] = d3;
    callback->nextPtr = TOP_CB(interp);
    TOP_CB(interp) = callback;
    return true;
}

/* ---- procFrames: Tcl_PushCallFrame (tclNamesp.c) ----
 * The fields Tcl's function sets for a procedure frame of a namespace that
 * is alive (PushProcFrame's caller has checked), the frame then being the
 * current one and the current variable frame; objc, objv and procPtr are
 * the caller's to set. */
void PushFrameDirectly(Interp *iPtr, CallFrame *frame, Namespace *ns)
{
    ns->activationCount++;
    frame->nsPtr = ns;
    frame->isProcCallFrame = FRAME_IS_PROC;
    frame->callerPtr = iPtr->framePtr;
    frame->callerVarPtr = iPtr->varFramePtr;
    frame->level = iPtr->varFramePtr != nullptr ? iPtr->varFramePtr->level + 1 : 0;
    frame->varTablePtr = nullptr;
    frame->numCompiledLocals = 0;
    frame->compiledLocals = nullptr;
    frame->clientData = nullptr;
    frame->localCachePtr = nullptr;
    frame->tailcallPtr = nullptr;
    iPtr->framePtr = frame;
    iPtr->varFramePtr = frame;
}

} // namespace

/* ---- byteCodeCheck, of scripts: the test of TclCompileObj ----
 * Byte code of a script serves as it is when it belongs to this
 * interpreter, the current compile epoch, the namespace of the variable
 * frame and its resolver epoch, and to the frame's local cache (code
 * compiled inside a procedure reaches its compiled locals).  Without the
 * shortcut every script counts as fitting, and Tcl decides. */
bool CompiledScriptFits(Tcl_Interp *interp, Tcl_Obj *script)
{
    if (!on.byteCodeCheck || script->typePtr != byteCodeType) {
        return true;
    }
    Interp *iPtr = I(interp);
    ByteCode *code = static_cast<ByteCode *>(script->internalRep.twoPtrValue.ptr1);
    Namespace *ns = iPtr->varFramePtr->nsPtr;
    return reinterpret_cast<Interp *>(*code->interpHandle) == iPtr && code->compileEpoch == iPtr->compileEpoch &&
           code->nsPtr == ns && code->nsEpoch == ns->resolverEpoch &&
           code->localCachePtr == iPtr->varFramePtr->localCachePtr;
}

} // namespace ekvar::tcl
