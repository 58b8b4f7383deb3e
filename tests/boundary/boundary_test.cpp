/*
 * boundary_test.cpp --
 *
 *	Procedures that throw, registered with Tcl through TclEntry as the core
 *	registers its own: commands, callbacks of the non-recursive engine,
 *	variable traces, deletion procedures and pointer-returning functions.
 */

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "boundary.h"

namespace {

using ekvar::Guarded;

// Passes procedures that throw to Guarded and checks what the caller sees: commands, engine
// callbacks and a variable trace end in ordinary Tcl errors, a pointer function answers null, and
// a deletion procedure ends the process. The throwing procedures are template arguments, so the
// exception is raised inside the wrapper instead of unwinding through Tcl's C frames. Each fixture
// test has an interpreter of its own, so commands and traces do not outlive it.
class BoundaryTest : public ::testing::Test {
protected:
    void SetUp() override { interp_ = Tcl_CreateInterp(); }
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    int Eval(const char *script) { return Tcl_Eval(interp_, script); }
    std::string Result() const { return Tcl_GetStringResult(interp_); }
    // Call it after a failed script, which sets errorCode; for an unset variable Tcl_GetVar2
    // returns null, from which no std::string can be built.
    std::string ErrorCode() const { return Tcl_GetVar2(interp_, "errorCode", nullptr, TCL_GLOBAL_ONLY); }

    Tcl_Interp *interp_ = nullptr;
};

int OutOfMemory(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { throw std::bad_alloc(); }
int TooLong(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { throw std::length_error("vector::_M_realloc_insert"); }
// An int has no what(), so the message for it has to be a fixed text.
int NotAnException(ClientData, Tcl_Interp *, int, Tcl_Obj *const[]) { throw 42; }

/* A command of the non-recursive engine whose callback throws after the
 * command itself returned. */
int ThrowingCallback(ClientData[], Tcl_Interp *, int) { throw std::bad_alloc(); }
int SchedulesThrowingCallback(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    // The callback runs after this procedure has returned TCL_OK, when the guard around the
    // command is already gone; it therefore needs a guard of its own.
    Tcl_NRAddCallback(interp, Guarded<ThrowingCallback>, nullptr, nullptr, nullptr, nullptr);
    return TCL_OK;
}
int CallsNR(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Runs the command together with the callbacks it schedules, so the callback's failure becomes
    // this call's result.
    return Tcl_NRCallObjProc(interp, Guarded<SchedulesThrowingCallback>, cd, objc, objv);
}

char *ThrowingTrace(ClientData, Tcl_Interp *, const char *, const char *, int) { throw std::bad_alloc(); }

void ThrowingDelete(ClientData) { throw std::bad_alloc(); }

Tcl_Obj *ThrowingLookup(Tcl_Interp *, const char *) { throw std::bad_alloc(); }

TEST_F(BoundaryTest, CommandErrorsNameTheFailureAndSetTheCode)
{
    struct Case {
        Tcl_ObjCmdProc *proc;
        const char *message;
        const char *errorCode;
    };
    const Case cases[] = {
        {Guarded<OutOfMemory>, "not enough memory", "EKVAR MEMORY"},
        {Guarded<TooLong>, "vector::_M_realloc_insert", "EKVAR ERROR"},
        {Guarded<NotAnException>, "unknown C++ exception", "EKVAR ERROR"},
    };
    for (const Case &c : cases) {
        // Creating the command again under the same name replaces the one of the previous case.
        Tcl_CreateObjCommand(interp_, "failing", c.proc, nullptr, nullptr);
        EXPECT_EQ(Eval("failing"), TCL_ERROR) << c.message;
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(ErrorCode(), c.errorCode);
    }
}

TEST_F(BoundaryTest, ScriptsCatchTheErrorAndTheInterpreterGoesOn)
{
    Tcl_CreateObjCommand(interp_, "failing", Guarded<OutOfMemory>, nullptr, nullptr);
    // The last word of errorInfo is the quoted command of the outermost level, here p.
    ASSERT_EQ(Eval("proc p {} {failing}; list [catch {p} message] $message [lindex $::errorInfo end]"), TCL_OK);
    EXPECT_EQ(Result(), "1 {not enough memory} p"); /* the trace goes on up to the caller */
    ASSERT_EQ(Eval("set x [expr {6 * 7}]"), TCL_OK);
    EXPECT_EQ(Result(), "42");
}

TEST_F(BoundaryTest, CallbackOfTheNonRecursiveEngineFailsTheCommand)
{
    Tcl_NRCreateCommand(interp_, "later", Guarded<CallsNR>, Guarded<SchedulesThrowingCallback>, nullptr, nullptr);
    // The callback fails at top level, below a procedure's frame and inside a coroutine.
    for (const char *script : {"later", "proc q {} {later}; q", "coroutine c later"}) {
        EXPECT_EQ(Eval(script), TCL_ERROR) << script;
        EXPECT_EQ(Result(), "not enough memory") << script;
    }
    Tcl_Obj *word = Tcl_NewStringObj("later", -1);
    Tcl_IncrRefCount(word);
    EXPECT_EQ(Tcl_EvalObjv(interp_, 1, &word, 0), TCL_ERROR); /* through the objProc */
    Tcl_DecrRefCount(word);
}

TEST_F(BoundaryTest, TraceMakesTheVariableOperationFail)
{
    Tcl_TraceVar2(interp_, "watched", nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, Guarded<ThrowingTrace>, nullptr);
    EXPECT_EQ(Eval("set watched 1"), TCL_ERROR);
    // Tcl puts the trace's message behind its own prefix, so the guard must hand the text back as
    // the trace's result.
    EXPECT_EQ(Result(), "can't set \"watched\": not enough memory");
}

TEST_F(BoundaryTest, PointerResultIsNullWithTheErrorSet)
{
    EXPECT_EQ(Guarded<ThrowingLookup>(interp_, "anything"), nullptr);
    EXPECT_EQ(Result(), "not enough memory");
    EXPECT_EQ(Guarded<ThrowingLookup>(nullptr, "anything"), nullptr); /* no interpreter to tell */
}

TEST(BoundaryDeathTest, DeletionProcedurePanicsAsTclDoesWhenMemoryRunsOut)
{
    // This style runs the test binary anew for the child instead of continuing in a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Tcl_Interp *interp = Tcl_CreateInterp();
            Tcl_CreateObjCommand(interp, "doomed", Guarded<OutOfMemory>, nullptr, Guarded<ThrowingDelete>);
            Tcl_DeleteCommand(interp, "doomed");
        },
        "ekvar: not enough memory");
}

} // namespace
