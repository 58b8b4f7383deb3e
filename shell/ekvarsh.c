/*
 * ekvarsh.c --
 *
 *	The ekvar shell: tclsh with the package Ekvar loaded and the commands
 *	of ::ekvar imported into the global namespace.  Tcl_Main runs it, so
 *	a script given as argument, argv, argv0, tcl_interactive, the prompt,
 *	the result printing, history and the running of external commands at
 *	the prompt are tclsh's own.  At a terminal that can edit lines, when
 *	the package tclreadline is installed, lines are read with line editing
 *	instead and evaluated the way Tcl_Main evaluates them.
 */

#include <string.h>
#include <tcl.h>

/*
 * EKVARSH_PACKAGE_DIR, set by the build: the directory that holds the
 * packages of this build or install (the core's index, and the others' in
 * its subdirectories), absolute or relative to the directory of the
 * executable, so that an installed shell finds them wherever the install
 * tree was moved.  It goes first on auto_path.  EKVARSH_VERSION is the
 * version of Ekvar to load.
 */
#ifndef EKVARSH_PACKAGE_DIR
#error "EKVARSH_PACKAGE_DIR must be defined"
#endif

/* Lambdas for apply. */

/* The start-up file, named from HOME as tclsh names ~/.tclshrc: Tcl 9 reads
 * no ~ in file names.  Without HOME there is none. */
static const char nameStartupFile[] =
    "{} {\n"
    "    if {[info exists ::env(HOME)]} {\n"
    "        set ::tcl_rcFileName [file join $::env(HOME) .ekvarshrc]\n"
    "    }\n"
    "}";

static const char loadPackage[] =
    "{dir version} {\n"
    "    set dir [file normalize [file join [file dirname [info nameofexecutable]] $dir]]\n"
    "    set ::auto_path [linsert $::auto_path 0 $dir]\n"
    "    package require -exact Ekvar $version\n"
    "    namespace eval :: {namespace import ::ekvar::*}\n"
    "}";

/*
 * Loads tclreadline, keeping Tcl's own unknown (tclreadline installs one of
 * its own), so that the prompt runs external commands and history events
 * as tclsh does.  At the end of input the editor's read breaks.
 */
static const char loadLineEditing[] =
    "{} {\n"
    "    set unknown [list proc ::unknown [info args ::unknown] [info body ::unknown]]\n"
    "    try {package require tclreadline} finally {eval $unknown}\n"
    "    ::tclreadline::readline eofchar {return -code break}\n"
    "}";

static int
IsInteractive(Tcl_Interp *interp)
{
    Tcl_Obj *value = Tcl_GetVar2Ex(interp, "tcl_interactive", NULL, TCL_GLOBAL_ONLY);
    int interactive = 0;

    return value != NULL && Tcl_GetBooleanFromObj(NULL, value, &interactive) == TCL_OK
	    && interactive;
}

/*
 * Line editing needs a terminal that can move the cursor: not one whose
 * TERM is unset or "dumb" (an editor's shell buffer, a pipe-driven session).
 */
static int
TerminalCanEdit(Tcl_Interp *interp)
{
    const char *term = Tcl_GetVar2(interp, "env", "TERM", TCL_GLOBAL_ONLY);

    return term != NULL && *term != '\0' && strcmp(term, "dumb") != 0;
}

static int
EvalScript(Tcl_Interp *interp, const char *lambda, Tcl_Obj *const args[], int argc)
{
    Tcl_Obj *command = Tcl_NewListObj(0, NULL);
    int i, code;

    Tcl_ListObjAppendElement(NULL, command, Tcl_NewStringObj("apply", -1));
    Tcl_ListObjAppendElement(NULL, command, Tcl_NewStringObj(lambda, -1));
    for (i = 0; i < argc; i++) {
	Tcl_ListObjAppendElement(NULL, command, args[i]);
    }
    Tcl_IncrRefCount(command);
    code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    return code;
}

/*
 * Reads one line with tclreadline's editor, showing PROMPT.  Answers a new
 * reference to the line, or NULL at the end of input (or when the editor
 * fails).
 */
static Tcl_Obj *
ReadEditedLine(Tcl_Interp *interp, const char *prompt)
{
    Tcl_Obj *words[3];
    Tcl_Obj *line = NULL;
    int i;

    words[0] = Tcl_NewStringObj("::tclreadline::readline", -1);
    words[1] = Tcl_NewStringObj("read", -1);
    words[2] = Tcl_NewStringObj(prompt, -1);
    for (i = 0; i < 3; i++) {
	Tcl_IncrRefCount(words[i]);
    }
    if (Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL) == TCL_OK) {
	line = Tcl_GetObjResult(interp);
	Tcl_IncrRefCount(line);
    }
    for (i = 0; i < 3; i++) {
	Tcl_DecrRefCount(words[i]);
    }
    Tcl_ResetResult(interp);
    return line;
}

/*
 * Passes a command to the editor's own history, so that the arrow keys
 * bring it back.
 */
static void
AddToEditorHistory(Tcl_Interp *interp, Tcl_Obj *command)
{
    Tcl_Obj *words[3];
    int i;

    words[0] = Tcl_NewStringObj("::tclreadline::readline", -1);
    words[1] = Tcl_NewStringObj("add", -1);
    words[2] = command;
    for (i = 0; i < 3; i++) {
	Tcl_IncrRefCount(words[i]);
    }
    Tcl_EvalObjv(interp, 3, words, TCL_EVAL_GLOBAL);
    for (i = 0; i < 3; i++) {
	Tcl_DecrRefCount(words[i]);
    }
    Tcl_ResetResult(interp);
}

/*
 * Prints the outcome of an interactive command as Tcl_Main does: an error's
 * message on stderr, a non-empty result on stdout.
 */
static void
PrintOutcome(Tcl_Interp *interp, int code)
{
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_Channel chan = Tcl_GetStdChannel(code == TCL_OK ? TCL_STDOUT : TCL_STDERR);

    if (chan != NULL && (code != TCL_OK || Tcl_GetCharLength(result) > 0)) {
	Tcl_WriteObj(chan, result);
	Tcl_WriteChars(chan, "\n", 1);
	Tcl_Flush(chan);
    }
}

/*
 * The prompt loop with line editing, after the user's start-up file: reads
 * lines until a command is complete, records it in the history and
 * evaluates it at global level (as Tcl_Main does, so the command's error
 * information holds no frames of the shell), until the end of input.
 */
static void
LineEditingLoop(Tcl_Interp *interp)
{
    Tcl_Obj *command = NULL;
    Tcl_Obj *line;

    Tcl_SourceRCFile(interp);
    while (!Tcl_InterpDeleted(interp)
	    && (line = ReadEditedLine(interp, command == NULL ? "% " : "")) != NULL) {
	if (command == NULL) {
	    command = line;
	} else {
	    Tcl_AppendToObj(command, "\n", 1);
	    Tcl_AppendObjToObj(command, line);
	    Tcl_DecrRefCount(line);
	}
	if (!Tcl_CommandComplete(Tcl_GetString(command))) {
	    continue;
	}
	if (Tcl_GetCharLength(command) > 0) {
	    AddToEditorHistory(interp, command);
	}
	PrintOutcome(interp, Tcl_RecordAndEvalObj(interp, command, TCL_EVAL_GLOBAL));
	Tcl_DecrRefCount(command);
	command = NULL;
    }
    if (command != NULL) {
	Tcl_DecrRefCount(command);
    }
    if (!Tcl_InterpDeleted(interp)) {
	Tcl_EvalEx(interp, "exit", -1, TCL_EVAL_GLOBAL);
    }
    Tcl_Exit(0);
}

static int
AppInit(Tcl_Interp *interp)
{
    Tcl_Obj *args[2];

    if (Tcl_Init(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    if (EvalScript(interp, nameStartupFile, NULL, 0) != TCL_OK) {
	return TCL_ERROR;
    }
    args[0] = Tcl_NewStringObj(EKVARSH_PACKAGE_DIR, -1);
    args[1] = Tcl_NewStringObj(EKVARSH_VERSION, -1);
    if (EvalScript(interp, loadPackage, args, 2) != TCL_OK) {
	return TCL_ERROR;
    }
    if (IsInteractive(interp) && TerminalCanEdit(interp)) {
	if (EvalScript(interp, loadLineEditing, NULL, 0) == TCL_OK) {
	    LineEditingLoop(interp);
	}
	Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

int
main(int argc, char **argv)
{
    Tcl_Main(argc, argv, AppInit);
    return 0;
}
