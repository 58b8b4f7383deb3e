/*
 * init.cpp --
 *
 *	Ekvar_Init, the entry Tcl calls when the core library is loaded: the
 *	runtime state, the system's namespaces, the root classes, the built-in
 *	method commands and global commands, the wrapped Tcl commands, the
 *	start-up script, and the package "Ekvar" with the stub table.
 */

#include "init.h"
#include "alias.h"
#include "assertions.h"
#include "callstack.h"
#include "classinfo.h"
#include "construct.h"
#include "copy.h"
#include "coroutines.h"
#include "create.h"
#include "destroy.h"
#include "dispatch.h"
#include "errors.h"
#include "exit.h"
#include "forward.h"
#include "hierarchy.h"
#include "instvars.h"
#include "nextself.h"
#include "nonpos.h"
#include "objinfo.h"
#include "objref.h"
#include "parameters.h"
#include "pool.h"
#include "predicates.h"
#include "procs.h"
#include "relations.h"
#include "shadow.h"
#include "state.h"
#include "boundary.h"
#include "records.h"
#include "tclinternals.h"
#include "typecheck.h"

extern "C" const EkvarStubs ekvarConstStubs;

namespace ekvar {

namespace {

struct CommandEntry {
    const char *name;
    Tcl_ObjCmdProc *proc;
    /* for Tcl's non-recursive engine: methods that call methods */
    Tcl_ObjCmdProc *nreProc = nullptr;
};

const CommandEntry kObjectMethods[] = {
    {"autoname", Guarded<AutonameMethod>},
    {"check", Guarded<CheckMethod>},
    {"cleanup", Guarded<CleanupMethod>},
    {"configure", Guarded<ConfigureMethod>, Guarded<ConfigureMethodNR>},
    {"destroy", Guarded<DestroyMethod>, Guarded<DestroyMethodNR>},
    {"exists", Guarded<ExistsMethod>},
    {"filterguard", Guarded<FilterGuardMethod>},
    {"filtersearch", Guarded<FilterSearchMethod>},
    {"info", Guarded<ObjectInfoMethod>},
    {"instvar", Guarded<InstvarMethod>},
    {"invar", Guarded<InvarMethod>},
    {"isclass", Guarded<IsClassMethod>},
    {"ismetaclass", Guarded<IsMetaclassMethod>},
    {"isobject", Guarded<IsObjectMethod>},
    {"istype", Guarded<IsTypeMethod>},
    {"ismixin", Guarded<IsMixinMethod>},
    {"mixinguard", Guarded<MixinGuardMethod>},
    {"__next", Guarded<NextMethod>, Guarded<NextMethodNR>},
    {"noinit", Guarded<NoinitMethod>},
    {"parametercmd", Guarded<ParameterCmdMethod>},
    {"proc", Guarded<ProcMethod>},
    {"procsearch", Guarded<ProcSearchMethod>},
    {"requireNamespace", Guarded<RequireNamespaceMethod>},
    {"set", Guarded<SetMethod>},
    {"forward", Guarded<ForwardMethod>},
    {"uplevel", Guarded<UplevelMethod>},
    {"upvar", Guarded<UpvarMethod>},
    {"volatile", Guarded<VolatileMethod>},
    {"vwait", Guarded<VwaitMethod>},
};

const CommandEntry kClassMethods[] = {
    {"autoname", Guarded<AutonameMethod>},
    {"alloc", Guarded<AllocMethod>},
    {"create", Guarded<CreateMethod>, Guarded<CreateMethodNR>},
    {"new", Guarded<NewMethod>, Guarded<NewMethodNR>},
    {"info", Guarded<ClassInfoMethod>},
    {"instdestroy", Guarded<InstDestroyMethod>},
    {"instfilterguard", Guarded<InstFilterGuardMethod>},
    {"instinvar", Guarded<InstInvarMethod>},
    {"instmixinguard", Guarded<InstMixinGuardMethod>},
    {"instparametercmd", Guarded<InstParameterCmdMethod>},
    {"instproc", Guarded<InstProcMethod>},
    {"instforward", Guarded<InstForwardMethod>},
    {"parameter", Guarded<ParameterMethod>},
    {"parameterclass", Guarded<ParameterClassMethod>},
    {"recreate", Guarded<RecreateMethod>, Guarded<RecreateMethodNR>},
    {"unknown", Guarded<ClassUnknownMethod>, Guarded<ClassUnknownNR>},
};

const CommandEntry kGlobalCommands[] = {
    {"::ekvar::my", Guarded<MyObjCmd>},
    {"::ekvar::next", Guarded<EkvarNextObjCmd>},
    {"::ekvar::self", Guarded<SelfObjCmd>},
    {"::ekvar::alias", Guarded<AliasObjCmd>},
    {"::ekvar::configure", Guarded<ConfigureObjCmd>},
    {"::ekvar::deprecated", Guarded<DeprecatedObjCmd>},
    {"::ekvar::initProcNS", Guarded<InitProcNSObjCmd>},
    {"::ekvar::interpretNonpositionalArgs", Guarded<InterpretNonposArgsObjCmd>},
    {"::ekvar::interp", Guarded<InterpObjCmd>},
    {"::ekvar::namespace_copyvars", Guarded<NamespaceCopyVarsObjCmd>},
    {"::ekvar::namespace_copycmds", Guarded<NamespaceCopyCmdsObjCmd>},
    {"::ekvar::__qualify", Guarded<QualifyObjCmd>},
    {"::ekvar::setinstvar", Guarded<SetInstVarObjCmd>},
    {"::ekvar::setrelation", Guarded<SetRelationObjCmd>},
    {"::ekvar::trace", Guarded<Ekvar_TraceObjCmd>},
    {"::ekvar::__typecheck", Guarded<TypeCheckObjCmd>},
};

const char *const kGlobalNameStrings[GLOBAL_NAME_COUNT] = {
    "", "unknown", "create", "destroy", "instdestroy",
    "alloc", "init", "interp", "__autonames", "0",
    "1", "move", "recreate", "::ekvar::Class::Parameter", "searchDefaults",
    "__exitHandler", "::ekvar::NonposArgs", "::ekvar::nonposArgs", "cleanup", "configure",
    "filter", "instfilter", "instproc", "proc", "instforward",
    "forward", "instcmd", "cmd", "instparametercmd", "parametercmd",
    "mkGetterSetter", "format", "defaultmethod", "__unknown", "args",
    "::tcl::info::body", "rename", "subst",
};

Tcl_Namespace *EnsureNamespace(Tcl_Interp *interp, const char *name)
{
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, name, nullptr, TCL_GLOBAL_ONLY);
    return ns ? ns : Tcl_CreateNamespace(interp, name, nullptr, nullptr);
}

void EkvarNamespaceGone(ClientData cd) noexcept { static_cast<EkvarRuntimeState *>(cd)->ekvarNs = nullptr; }
void ClassesNamespaceGone(ClientData cd) noexcept { static_cast<EkvarRuntimeState *>(cd)->classesNs = nullptr; }

/*
 * ::ekvar holds the root classes, ::ekvar::classes the method namespaces of
 * all classes and ::ekvar::classes::ekvar those of the roots: claimed by the
 * runtime state, none becomes the namespace of an object or the method
 * namespace of a class named like it, whose destroy or cleanup would empty it.
 */
Tcl_Namespace *ClaimSystemNamespace(Tcl_Interp *interp, EkvarRuntimeState *rs, const char *name,
                                    Tcl_NamespaceDeleteProc *gone)
{
    Tcl_Namespace *ns = EnsureNamespace(interp, name);
    if (ns->deleteProc == nullptr && ns->clientData == nullptr) {
        ns->clientData = rs;
        ns->deleteProc = gone;
    }
    return ns;
}

template <size_t N>
void RegisterMethodCommands(Tcl_Interp *interp, const char *nsName, const CommandEntry (&table)[N])
{
    EnsureNamespace(interp, nsName);
    for (const CommandEntry &entry : table) {
        Tcl_DString name;
        Tcl_DStringInit(&name);
        Tcl_DStringAppend(&name, nsName, -1);
        Tcl_DStringAppend(&name, "::", 2);
        Tcl_DStringAppend(&name, entry.name, -1);
        if (entry.nreProc != nullptr) {
            Tcl_NRCreateCommand(interp, Tcl_DStringValue(&name), entry.proc, entry.nreProc, nullptr, nullptr);
        } else {
            Tcl_CreateObjCommand(interp, Tcl_DStringValue(&name), entry.proc, nullptr, nullptr);
        }
        Tcl_DStringFree(&name);
    }
}

/*
 * The built-in method commands become methods of a root class.  They are
 * aliased in the order in which Tcl lists the commands of their namespace,
 * the order `info commands` gives, so that the method tables come out as
 * an alias loop over that list would leave them.
 */
void AliasMethodCommands(Tcl_Interp *interp, EkvarClass *cl, const char *nsName)
{
    Tcl_Namespace *ns = Tcl_FindNamespace(interp, nsName, nullptr, TCL_GLOBAL_ONLY);
    Tcl_HashSearch search;
    for (Tcl_HashEntry *h = Tcl_FirstHashEntry(tcl::NamespaceCommandTable(ns), &search); h != nullptr;
         h = Tcl_NextHashEntry(&search)) {
        Tcl_Command cmd = static_cast<Tcl_Command>(Tcl_GetHashValue(h));
        AddAliasMethod(interp, cl, nullptr, Tcl_GetCommandName(interp, cmd), cmd, false, false);
    }
}

/* Tcl commands that work on variables run among the object's variables.
 * A script may have removed one before the load: the load fails as an
 * alias of a missing command does. */
int AliasVariableCommands(Tcl_Interp *interp, EkvarClass *cl)
{
    for (const char *name : {"array", "append", "eval", "incr", "lappend", "trace", "subst", "unset"}) {
        Tcl_Command cmd = Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY);
        if (cmd == nullptr) {
            return KindError(interp, "DEFINITION", "cannot lookup command '", name, "'", nullptr);
        }
        AddAliasMethod(interp, cl, nullptr, name, cmd, true, false);
        if (std::strcmp(name, "incr") == 0) {
            RememberTclIncr(cmd);
        }
    }
    return TCL_OK;
}

EkvarRuntimeState *NewRuntimeState(Tcl_Interp *interp)
{
    EkvarRuntimeState *rs = static_cast<EkvarRuntimeState *>(AllocLargeZeroed(sizeof(EkvarRuntimeState)));
    Tcl_GetGlobalNamespace(interp)->clientData = rs;
    Tcl_SetAssocData(interp, kStateKey, nullptr, rs);
    rs->top = rs->stack;
    rs->filtersEnabled = 1;
    rs->callDestroy = 1;
    rs->exitPhase = EXIT_RUNNING;
    InitCStackLimit(rs);
    tcl::InitFakeProc(&rs->fakeProc, interp);
    return rs;
}

void BuildGlobalNames(EkvarRuntimeState *rs)
{
    rs->globalNames = static_cast<GlobalNames *>(Alloc(sizeof(GlobalNames)));
    for (int i = 0; i < GLOBAL_NAME_COUNT; i++) {
        Tcl_Obj *name = Tcl_NewStringObj(kGlobalNameStrings[i], -1);
        Tcl_IncrRefCount(name);
        (*rs->globalNames)[i] = name;
    }
}

void CreateRootClasses(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    rs->theObject = CreateClassRecord(interp, "::ekvar::Object", nullptr);
    if (rs->theObject == nullptr) {
        Tcl_Panic("Cannot create ::ekvar::Object");
    }
    rs->theClass = CreateClassRecord(interp, "::ekvar::Class", nullptr);
    if (rs->theClass == nullptr) {
        Tcl_Panic("Cannot create ::ekvar::Class");
    }
    Tcl_Export(interp, rs->ekvarNs, "Object", 0);
    Tcl_Export(interp, rs->ekvarNs, "Class", 0);
    AddInstance(rs->theObject, rs->theClass);
    AddInstance(rs->theClass, rs->theClass);
    AddSuperclass(rs->theClass, rs->theObject);
}

void CreateAuxiliaryClasses(Tcl_Interp *interp, EkvarRuntimeState *rs)
{
    EkvarClass *nonposArgs = CreateClassRecord(interp, Tcl_GetString(GlobalName(rs, NAME_NONPOS_ARGS_CL)), rs->theClass);
    EkvarAddIMethod(interp, nonposArgs, "required", Guarded<RequiredCheck>, nullptr, nullptr);
    EkvarAddIMethod(interp, nonposArgs, "switch", Guarded<BooleanCheck>, nullptr, nullptr);
    EkvarAddIMethod(interp, nonposArgs, "boolean", Guarded<BooleanCheck>, nullptr, nullptr);
    CreateObjectRecord(interp, Tcl_GetString(GlobalName(rs, NAME_NONPOS_ARGS_OBJ)), nonposArgs);

    EkvarClass *parameter = CreateClassRecord(interp, Tcl_GetString(GlobalName(rs, NAME_PARAM_CL)), rs->theClass);
    AddMethod(interp, nullptr, parameter, Tcl_GetString(GlobalName(rs, NAME_SEARCH_DEFAULTS)),
              Guarded<SearchDefaultsMethod>, Guarded<SearchDefaultsMethodNR>, nullptr, nullptr);
}

int InitInterp(Tcl_Interp *interp)
{
    /* The release built against: the core reads Tcl's internal records,
     * whose layout is that of one minor version. */
    if (Tcl_InitStubs(interp, TCL_VERSION, 1) == nullptr) {
        return TCL_ERROR;
    }
    if (EkvarRuntimeState *rs = State(interp)) {
        /* Loaded into this interpreter already: the existing state serves,
         * once its start-up is through (a trace that start-up fired may ask
         * for the package again meanwhile). */
        if (!rs->started) {
            return KindError(interp, "ERROR", "Ekvar is still starting up in this interpreter", nullptr);
        }
        Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
        return TCL_OK;
    }
    tcl::CheckShortcuts(interp);
    EkvarRuntimeState *rs = NewRuntimeState(interp);
    rs->ekvarNs = ClaimSystemNamespace(interp, rs, "::ekvar", EkvarNamespaceGone);
    FakeNamespace(interp);
    rs->classesNs = ClaimSystemNamespace(interp, rs, "::ekvar::classes", ClassesNamespaceGone);
    rs->objInterpProc = tcl::ScriptedProcProcedure();
    RegisterObjectType();
    RegisterExitHandlers(interp);
    InitNameCounter(&rs->newNameCounter);
    BuildGlobalNames(rs);
    CreateRootClasses(interp, rs);
    ClaimSystemNamespace(interp, rs, kRootMethodsNamespace, nullptr);
    RegisterMethodCommands(interp, "::ekvar::Object::instcmd", kObjectMethods);
    RegisterMethodCommands(interp, "::ekvar::Class::instcmd", kClassMethods);
    if (InstallShadows(interp) != 0) {
        return AbandonStartup(interp);
    }
    InstallCoroutineHooks(interp);
    for (const CommandEntry &entry : kGlobalCommands) {
        Tcl_ObjCmdProc *nreProc = entry.proc == Guarded<MyObjCmd>          ? MyObjCmdNR
                                  : entry.proc == Guarded<EkvarNextObjCmd> ? NextObjCmdNR
                                                                           : nullptr;
        Tcl_Command cmd = nreProc ? Tcl_NRCreateCommand(interp, entry.name, entry.proc, nreProc, nullptr, nullptr)
                                  : Tcl_CreateObjCommand(interp, entry.name, entry.proc, nullptr, nullptr);
        if (entry.proc == Guarded<InitProcNSObjCmd>) {
            /* Method invocation records the frame itself; compiled bodies skip the call. */
            tcl::CompileAsNoOp(interp, cmd);
        }
    }
    Tcl_Export(interp, rs->ekvarNs, "self", 0);
    Tcl_Export(interp, rs->ekvarNs, "next", 0);
    Tcl_Export(interp, rs->ekvarNs, "my", 0);
    CreateAuxiliaryClasses(interp, rs);
    Tcl_SetVar2(interp, "::ekvar::version", nullptr, EKVAR_VERSION, TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "::ekvar::patchlevel", nullptr, EKVAR_PATCHLEVEL, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "::ekvar::tclShortcuts", nullptr, tcl::ShortcutsInUse(), TCL_GLOBAL_ONLY);
    AliasMethodCommands(interp, rs->theObject, "::ekvar::Object::instcmd");
    if (AliasVariableCommands(interp, rs->theObject) != TCL_OK) {
        return AbandonStartup(interp);
    }
    AliasMethodCommands(interp, rs->theClass, "::ekvar::Class::instcmd");
    /* Every method the script calls runs in callbacks that the evaluation of
     * its command runs to their end before Tcl_EvalEx returns, also when it
     * fails: the teardown of a failed start-up leaves none of them to run
     * after the load. */
    if (Tcl_EvalEx(interp, ekvarPredefinedScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return AbandonStartup(interp);
    }
    rs->started = 1;
    Tcl_PkgProvideEx(interp, "Ekvar", EKVAR_PACKAGE_VERSION, const_cast<EkvarStubs *>(&ekvarConstStubs));
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return TCL_OK;
}

} // namespace
} // namespace ekvar

extern "C" int Ekvar_Init(Tcl_Interp *interp) { return ekvar::TclEntry<ekvar::InitInterp>::Call(interp); }

/*
 * A safe interpreter gets the same object system.  Nothing of it reaches
 * files, processes or other interpreters except through the commands the
 * interpreter itself has, and the few commands that would go further check
 * Tcl_IsSafe when they run (an interpreter's safety may change after the
 * load, so it is not fixed here).
 */
extern "C" int Ekvar_SafeInit(Tcl_Interp *interp) { return Ekvar_Init(interp); }
