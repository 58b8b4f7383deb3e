/*
 * tclinternals.h --
 *
 *	The only gate to Tcl's internal structures (call frames, commands,
 *	procedures, variables, namespaces, interpreter fields, the callbacks of
 *	the non-recursive engine).  Only tclinternals.cpp includes Tcl's
 *	internal headers; other modules see Tcl's records as its public types
 *	or as incomplete ones (Proc), and the runtime state keeps room for a
 *	procedure record of Tcl's (FakeProc, whose size tclinternals.cpp
 *	checks).  The inline functions here call only functions declared here.
 */

#ifndef EKVAR_TCLINTERNALS_H
#define EKVAR_TCLINTERNALS_H

#include <tcl.h>
#include "tclcompat.h"
#include <atomic>
#include <cstdint>
#include <vector>

struct Proc; /* Tcl's procedure record */

/* Room for a Tcl Proc record that object variable frames point to, so that
 * Tcl takes them for procedure frames; the runtime state holds one. */
struct FakeProc {
    alignas(void *) unsigned char bytes[64];
};

namespace ekvar::tcl {

/* Decides once per process which shortcuts past Tcl's functions are taken:
 * those checked against the running Tcl's release, none when the
 * environment variable EKVAR_NO_SHORTCUTS is set (to anything but "" or
 * "0").  Until then none is taken. */
void CheckShortcuts(Tcl_Interp *interp);
/* The names of the shortcuts taken, as a new list value. */
Tcl_Obj *ShortcutsInUse();

/* ---- interpreter ---- */
/* The client data of the global namespace (Tcl_GetGlobalNamespace). */
ClientData GlobalNamespaceData(Tcl_Interp *interp);
Tcl_CallFrame *CurrentFrame(Tcl_Interp *interp);
Tcl_CallFrame *CurrentVarFrame(Tcl_Interp *interp);
void SetCurrentVarFrame(Tcl_Interp *interp, Tcl_CallFrame *frame);
Tcl_CallFrame *GlobalFrame(Tcl_Interp *interp);
int NestingDepth(Tcl_Interp *interp);
int ClearDeletedFlag(Tcl_Interp *interp);
void RestoreFlags(Tcl_Interp *interp, int flags);
/* Sets the "deleted" bit, with which Tcl evaluates no script in the
 * interpreter (traces included); returns the old flag word for ReplaceFlags. */
int SetDeletedFlag(Tcl_Interp *interp);
void ReplaceFlags(Tcl_Interp *interp, int flags);
void InvalidateCompiledCode(Tcl_Interp *interp);
/* Changes whenever compiled code may have to be compiled anew, among others
 * when a command the compiler compiles in line is renamed or replaced. */
unsigned CompileEpoch(Tcl_Interp *interp);
/* Whether the interpreter holds more than a result that Tcl_ResetResult
 * would clear (an error's information or code, return options). */
bool HoldsErrorState(Tcl_Interp *interp);
/* Whether the script's byte code, if it has any, serves in the current
 * variable frame without being compiled anew. */
bool CompiledScriptFits(Tcl_Interp *interp, Tcl_Obj *script);

/* ---- call frames ---- */
Tcl_CallFrame *FrameCaller(Tcl_CallFrame *frame);
Tcl_CallFrame *FrameCallerVar(Tcl_CallFrame *frame);
int FrameLevel(Tcl_CallFrame *frame);
Tcl_Namespace *FrameNamespace(Tcl_CallFrame *frame);
bool FrameIsProc(Tcl_CallFrame *frame);
int FrameObjc(Tcl_CallFrame *frame);
Tcl_Obj *const *FrameObjv(Tcl_CallFrame *frame);
Tcl_Command FrameProcCommand(Tcl_CallFrame *frame);

/* Pushes a frame that runs in namespace ns (not a procedure frame). */
void PushNamespaceFrame(Tcl_Interp *interp, Tcl_CallFrame *frame, Tcl_Namespace *ns);
void PopFrame(Tcl_Interp *interp);
/* Pushes a procedure-style frame on ns whose locals are `table` (may be NULL). */
void PushLocalsFrame(Tcl_Interp *interp, Tcl_CallFrame *frame, Tcl_Namespace *ns,
                     FakeProc *proc, Tcl_HashTable *table);
/* Takes the locals table away from such a frame, so popping keeps it. */
Tcl_HashTable *DetachFrameLocals(Tcl_CallFrame *frame);
/* Whether the frame shows an object's variables (pushed with `proc`). */
bool FrameShowsObjectVars(Tcl_CallFrame *frame, FakeProc *proc);
/* Whether a frame of the current chain has `table` as its locals. */
bool FramesUseTable(Tcl_Interp *interp, Tcl_HashTable *table);
/* Turns the frames whose locals are `table` into frames of namespace ns. */
void RetargetFrames(Tcl_Interp *interp, Tcl_HashTable *table, Tcl_Namespace *ns);
void InitFakeProc(FakeProc *proc, Tcl_Interp *interp);

/* Resolves a level word as uplevel does: 1 level given, 0 default, -1 error. */
int GetFrameOfLevel(Tcl_Interp *interp, Tcl_Obj *level, Tcl_CallFrame **frame);

/* ---- commands ---- */
Tcl_ObjCmdProc *CommandObjProc(Tcl_Command cmd);
/* The procedure for calls by Tcl's non-recursive engine; NULL without one. */
Tcl_ObjCmdProc *CommandNreProc(Tcl_Command cmd);
/* What the byte-code compiler compiles the command's calls with in line;
 * NULL for a command it calls. */
const void *CommandCompiler(Tcl_Command cmd);
ClientData CommandObjClientData(Tcl_Command cmd);
Tcl_CmdDeleteProc *CommandDeleteProc(Tcl_Command cmd);
ClientData CommandDeleteData(Tcl_Command cmd);
int CommandEpoch(Tcl_Command cmd);
Tcl_Namespace *CommandNamespace(Tcl_Command cmd);
void CommandPreserve(Tcl_Command cmd);
void CommandRelease(Tcl_Command cmd);
int CommandRefCount(Tcl_Command cmd);
void CommandDropReference(Tcl_Command cmd);
void ClearCommandDeleteProc(Tcl_Command cmd);
bool CommandIsBeingDeleted(Tcl_Command cmd);
/* Whether the command's deletion has begun or ended; a held command token
 * stays readable, but its client data belongs to a command that is gone. */
bool CommandIsDeleted(Tcl_Command cmd);
/* Whether the command has been hidden (interp hide): scripts cannot name it. */
bool CommandIsHidden(Tcl_Command cmd);
Tcl_Command OriginalCommand(Tcl_Command cmd);
Tcl_Command FindCommandInTable(Tcl_Namespace *ns, const char *name);
/* A name with Tcl's string hash, for repeated lookups. */
struct HashedName {
    const char *text;
    unsigned int hash;
};
HashedName HashName(const char *text);
Tcl_HashTable *NamespaceCommandTable(Tcl_Namespace *ns);
/* Whether command tables may be searched here rather than through Tcl (the
 * shortcut stringTables). */
bool DirectCommandLookup();
Tcl_Command FindCommandThroughTcl(Tcl_HashTable *table, const char *name);

/* The lookup of a method, inline because every call searches tables; with
 * the shortcut stringTables, the table is searched here (see tclinternals.cpp
 * for the hash and the bucket of Tcl's string tables). */
inline Tcl_Command FindCommandInTable(Tcl_Namespace *ns, const HashedName &name)
{
    Tcl_HashTable *table = NamespaceCommandTable(ns);
    if (!DirectCommandLookup()) {
        return FindCommandThroughTcl(table, name.text);
    }
    for (Tcl_HashEntry *h = table->buckets[name.hash & table->mask]; h != nullptr; h = h->nextPtr) {
        if (static_cast<unsigned int>(reinterpret_cast<size_t>(h->hash)) != name.hash) {
            continue;
        }
        /* Method names are short: a plain loop beats a call of strcmp. */
        const char *key = h->key.string;
        size_t i = 0;
        while (key[i] == name.text[i] && key[i] != '\0') {
            i++;
        }
        if (key[i] == name.text[i]) {
            return static_cast<Tcl_Command>(Tcl_GetHashValue(h));
        }
    }
    return nullptr;
}
/* The simple name of a command (its key in its namespace); "" once deleted. */
const char *CommandName(Tcl_Command cmd);
/* The same name with its hash, read from the command's table entry. */
HashedName CommandKey(Tcl_Command cmd);
Tcl_Command CommandOfHashEntry(Tcl_HashEntry *entry);
/* Tcl_FindCommand and Tcl_FindNamespace for fully qualified names, walking
 * the namespace tables directly; names of unusual forms and interpreters
 * with name resolvers take Tcl's own functions. */
Tcl_Command FindCommandByFullName(Tcl_Interp *interp, const char *name);
Tcl_Namespace *FindNamespaceByFullName(Tcl_Interp *interp, const char *name);
/* The child namespace of the given simple name, by a direct lookup in the
 * parent's table of children (Namespace.childTable). */
Tcl_Namespace *FindChildNamespace(Tcl_Interp *interp, Tcl_Namespace *parent, const char *name);
/* The command whose name is the namespace's own: the command of that simple
 * name in the parent namespace; NULL for the global namespace. */
Tcl_Command CommandNamedLikeNamespace(Tcl_Interp *interp, Tcl_Namespace *ns);

/* The parts of a command that wrapping replaces and restoring puts back. */
struct CommandImplementation {
    Tcl_ObjCmdProc *objProc;
    ClientData objClientData;
    void *nreProc;
    void *compileProc;
};
CommandImplementation GetCommandImplementation(Tcl_Command cmd);
/* Gives the command the procedures of a wrapper: objProc for calls from C,
 * nreProc (may be NULL) for calls by Tcl's non-recursive engine.  The
 * command loses its compile procedure, so that every call reaches them. */
void WrapCommand(Tcl_Interp *interp, Tcl_Command cmd, Tcl_ObjCmdProc *objProc, Tcl_ObjCmdProc *nreProc);
void RestoreCommand(Tcl_Interp *interp, Tcl_Command cmd, const CommandImplementation &impl);

/* ---- watching command creation ---- */
/*
 * Every entry made in the command table of a watched namespace (a command
 * defined by proc or from C, renamed into it, aliased or imported there) is
 * counted, in any interpreter, so that a cache of lookups in such tables
 * can tell when a name may now be found where it was not.  Deletion needs
 * no count: it changes the epoch of the deleted command.  A namespace that
 * cannot be watched makes CommandCreationWatched() false for good.
 */
extern std::atomic<std::uint64_t> commandCreations;
inline std::uint64_t CommandCreationCount() { return commandCreations.load(std::memory_order_relaxed); }
bool CommandCreationWatched();
/* Starts counting the creations in ns's table; a table that has commands
 * already counts as one creation, since no cache has seen them there. */
void WatchCommandCreation(Tcl_Namespace *ns);

/* ---- procedures ---- */
/* The steps of starting a procedure body: whether its byte code is known to
 * be current (the shortcut byteCodeCheck), compiling it, pushing its frame,
 * scheduling the body. */
bool ProcBodyIsCompiled(Tcl_Interp *interp, Proc *proc);
/* TclProcCompileProc: compiles the body unless its byte code is current.
 * Cold with the shortcut byteCodeCheck, which finds most bodies current. */
[[gnu::cold]] int CompileProcBody(Tcl_Interp *interp, Proc *proc, Tcl_Obj *name);
void PushProcFrame(Tcl_Interp *interp, Proc *proc, int objc, Tcl_Obj *const objv[], Tcl_CallFrame **frame);
int RunProcBody(Tcl_Interp *interp, Proc *proc, Tcl_Obj *name);

/* Starts a scripted procedure inside Tcl's non-recursive engine: it returns
 * once the body is scheduled; callbacks added before run after the body.
 * The new frame goes to *frame before the body starts.  Inline, so that a
 * method call starts its body without a call of its own. */
inline int StartScriptedProc(Tcl_Interp *interp, Proc *proc, int objc, Tcl_Obj *const objv[], Tcl_CallFrame **frame)
{
    if (!ProcBodyIsCompiled(interp, proc) && CompileProcBody(interp, proc, objv[0]) != TCL_OK) {
        return TCL_ERROR;
    }
    PushProcFrame(interp, proc, objc, objv, frame);
    return RunProcBody(interp, proc, objv[0]);
}
/* While a call runs, Tcl's argument-count messages (Tcl_WrongNumArgs)
 * show `shown` words in place of the call's first `replaced` words, as
 * they do for ensemble subcommands; only when no such rewrite is active.
 * Returns whether it took effect, for EndArgumentRewrite. */
bool BeginArgumentRewrite(Tcl_Interp *interp, int shown, int replaced, Tcl_Obj *const words[]);
void EndArgumentRewrite(Tcl_Interp *interp, bool begun);
/* Tcl_NRAddCallback (or the shortcut callbackRecords). */
void AddCallback(Tcl_Interp *interp, Tcl_NRPostProc *proc, ClientData d0, ClientData d1, ClientData d2,
                 ClientData d3);
/*
 * A place among the callbacks: a caller takes a mark, calls what may
 * schedule callbacks, and when it did, adds its own callback at the mark,
 * below them, so that it runs after them; when nothing was scheduled the
 * call has ended and the caller goes on at once, without a callback.
 */
struct CallbackMark {
    void *env;
    void *top;
};
CallbackMark MarkCallbacks(Tcl_Interp *interp);
bool CallbacksAddedSince(Tcl_Interp *interp, const CallbackMark &mark);
void AddCallbackAt(Tcl_Interp *interp, const CallbackMark &mark, Tcl_NRPostProc *proc, ClientData d0, ClientData d1,
                   ClientData d2, ClientData d3);
/* Runs the callbacks scheduled since the mark, nested in C, and answers the
 * result of the last: a caller outside the non-recursive engine runs there
 * what it started. */
int RunCallbacksToMark(Tcl_Interp *interp, int result, const CallbackMark &mark);
/* The execution environment that runs now: the interpreter's own, or the
 * one of a coroutine, which keeps it from creation to end. */
void *ExecutionContext(Tcl_Interp *interp);
/* Whether a coroutine runs: only then can a method called now yield. */
bool InCoroutine(Tcl_Interp *interp);
/* The command of the coroutine that runs in a context; NULL for the
 * interpreter's own. */
Tcl_Command CoroutineCommandOf(void *context);
/* yieldto names its command as the tailcall of its caller's command (in
 * data[1] of a callback of the caller's execution environment) before it
 * tries to yield; a yield refused because the C stack is busy leaves the name
 * there, and refused yields in a row use up the callers' places until Tcl
 * panics.  A TailcallWatch taken before yieldto runs finds the place it
 * took; ForgetRefusedTailcall takes the name back from there. */
struct TailcallWatch {
    static constexpr int kPlaces = 32;
    void *places[kPlaces];
    int count = 0;
    void *taken = nullptr; /* the place yieldto took */
};
void WatchTailcallPlaces(Tcl_Interp *interp, TailcallWatch *watch);
void *TailcallPlaceTaken(const TailcallWatch &watch);
void ForgetRefusedTailcall(void *place);
/* Whether the coroutine of a context unwinds because it was deleted. */
bool ContextIsUnwinding(void *context);
/* Lets the byte-code compiler turn every call of `cmd` into no operation. */
void CompileAsNoOp(Tcl_Interp *interp, Tcl_Command cmd);
Tcl_ObjCmdProc *ScriptedProcProcedure();
Proc *ProcOfCommand(Tcl_Command cmd);
/* Keep a procedure record (Proc.refCount) while scripts run that may
 * redefine or delete its command, as Tcl does for a running procedure. */
void PreserveProc(Proc *proc);
void ReleaseProc(Proc *proc);
void SetProcCommand(Proc *proc, Tcl_Command cmd);
Tcl_Command ProcCommand(Proc *proc);
Tcl_Obj *ProcBody(Proc *proc);
/* Whether the procedure's only formal argument is "args". */
bool ProcTakesOnlyArgs(Proc *proc);
/* Whether a call of the command now would be seen other than by its effect:
 * execution traces (of the interpreter or the command), resource limits, or
 * a nesting depth at which the call would fail. */
bool CallWouldBeObserved(Tcl_Interp *interp, Tcl_Command cmd);
struct ProcArgument {
    Tcl_Obj *name;         /* new value, reference count 0 */
    Tcl_Obj *defaultValue; /* Tcl's value or NULL */
};
std::vector<ProcArgument> ProcArguments(Proc *proc);

/* ---- namespaces ---- */
Tcl_HashTable *NamespaceVarTable(Tcl_Namespace *ns);
bool NamespaceIsDying(Tcl_Namespace *ns);

/* While alive, simple variable names in ns resolve in its own table only. */
class OwnVariablesOnly {
public:
    explicit OwnVariablesOnly(Tcl_Namespace *ns);
    OwnVariablesOnly(const OwnVariablesOnly &) = delete;
    OwnVariablesOnly &operator=(const OwnVariablesOnly &) = delete;
    ~OwnVariablesOnly();

private:
    Tcl_Namespace *ns_;
    void *saved_[3];
};
/* Unsets every variable of ns, running traces.  A reset that such traces
 * start on the same namespace returns at once: the one under way does the
 * work.  The caller holds ns (NamespaceHold), since traces may delete it. */
void ResetNamespaceVariables(Tcl_Interp *interp, Tcl_Namespace *ns);

/* While alive, a deletion of ns (by a script, say) only marks it dying, as
 * for a namespace a call frame runs in; the deletion ends when the holder
 * lets go. */
class NamespaceHold {
public:
    explicit NamespaceHold(Tcl_Namespace *ns);
    NamespaceHold(const NamespaceHold &) = delete;
    NamespaceHold &operator=(const NamespaceHold &) = delete;
    ~NamespaceHold();

private:
    Tcl_Namespace *ns_;
};

/* ---- variables ---- */
/* A frame-local variable table as Tcl creates it for procedure frames. */
Tcl_HashTable *NewLocalVarTable();
void DeleteVarTable(Tcl_Interp *interp, Tcl_HashTable *table);
/* Unsets every variable of a locals table and leaves it empty and usable. */
void ClearVarTable(Tcl_Interp *interp, Tcl_HashTable *table);
/* Moves the variables of `table` into ns's table; a variable whose name the
 * namespace holds already stays behind and is reported through `clash`. */
void MoveVariables(Tcl_HashTable *table, Tcl_Namespace *ns, void (*clash)(const char *name));
int NamespaceActivationCount(Tcl_Namespace *ns);
Tcl_Var FindVarInTable(Tcl_HashTable *table, const char *name);
Tcl_Var VarOfHashEntry(Tcl_HashEntry *entry);
Tcl_Obj *VarNameOfHashEntry(Tcl_HashEntry *entry);
bool VarIsUndefined(Tcl_Var var);
bool VarIsLink(Tcl_Var var);
bool VarIsArray(Tcl_Var var);
Tcl_Obj *VarScalarValue(Tcl_Var var);
Tcl_HashTable *VarArrayTable(Tcl_Var var);

Tcl_Var LookupVar(Tcl_Interp *interp, Tcl_Obj *name, const char *name2, int flags,
                  const char *context, bool create);
/* Whether variable resolvers (the interpreter's or ns's own) take part in
 * lookups of variables in ns. */
bool VarResolversSee(Tcl_Interp *interp, Tcl_Namespace *ns);
/* The variable of a table by its name; created (undefined) when missing
 * and `create`, as a lookup in that table's frame creates it. */
Tcl_Var TableVar(Tcl_HashTable *table, Tcl_Obj *name, bool create);
/* Whether any trace watches the variable. */
bool VarIsTraced(Tcl_Var var);
/* Whether a trace watches a variable of the table or an element of one of
 * its arrays: deleting the table then runs no script when it has none. */
bool VarTableHasTraces(Tcl_HashTable *table);
/* The client data of the trace on `var` when its only trace runs `proc`,
 * else NULL (Interp.varTraces). */
ClientData SoleVarTrace(Tcl_Interp *interp, Tcl_Var var, Tcl_VarTraceProc *proc);
/* Tcl_TraceVar2 on a variable found already: the trace's record is Tcl's,
 * which frees it when the trace goes. */
void TraceFoundVar(Tcl_Interp *interp, Tcl_Var var, int flags, Tcl_VarTraceProc *proc, ClientData cd);
/* Tcl_UntraceVar2 on a variable found already, of every trace that runs
 * `proc`, each one's client data handed to `release`.  Tcl frees the
 * traces' records once no call of them is under way; the variable goes
 * when nothing else holds it. */
void UntraceFoundVar(Tcl_Interp *interp, Tcl_Var var, Tcl_VarTraceProc *proc, void (*release)(ClientData));
/* TclPtrSetVar's store of a scalar's new value, without its traces: for a
 * write whose only trace has been run before it by the caller, to a
 * variable that takes such a store (no array, link, constant, nor one
 * whose table went). */
bool VarTakesStore(Tcl_Var var);
void StoreScalar(Tcl_Var var, Tcl_Obj *value);
/* Lets the next level of a failed command add its line to errorInfo, as
 * Tcl does after a trace failed a write (Interp.flags ERR_ALREADY_LOGGED). */
void LetErrorBeLogged(Tcl_Interp *interp);
/* Reads and writes a variable found already, as Tcl's set does. */
Tcl_Obj *ReadVar(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, int flags);
Tcl_Obj *WriteVar(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, Tcl_Obj *value, int flags);
/* Whether the variable holds a scalar value (defined, not an array). */
bool VarIsDefinedScalar(Tcl_Var var);
/* Adds `amount` (NULL: 1) to the variable as Tcl's incr does, with its
 * traces and errors; the new value, or NULL. */
Tcl_Obj *IncrVar(Tcl_Interp *interp, Tcl_Var var, Tcl_Obj *name, Tcl_Obj *amount, int flags);
Tcl_Var TraceExistsVar(Tcl_Interp *interp, const char *name);
/* Unsets a variable of the current frame named by a value, quietly. */
void UnsetVar(Tcl_Interp *interp, Tcl_Obj *name);

enum class LinkStatus { Linked, NotProcFrame, Itself, Exists, Traced, Failed };
/* Links a local variable of the current procedure frame to `target`. */
LinkStatus LinkLocalVariable(Tcl_Interp *interp, Tcl_Var target, Tcl_Obj *localName);

} // namespace ekvar::tcl

#endif /* EKVAR_TCLINTERNALS_H */
