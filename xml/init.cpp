/*
 * init.cpp --
 *
 *	Entry of the XML library libekvarexpat: binds to Tcl's stub table and
 *	to the core's (the package Ekvar hands it out; the library is not
 *	linked against the core), provides the package ekvar::xml::expat and
 *	creates the command `expat`.
 */

#define USE_EKVAR_STUBS 1
#include "ekvar.h"
#include "parser.h"

#define EKVAR_XML_VERSION "1.5"

extern "C" __attribute__((visibility("default"))) int Ekvarexpat_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr) {
        return TCL_ERROR;
    }
    /* A missing or unusable core leaves the message of its package request. */
    if (Ekvar_InitStubs(interp, "1.1", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "ekvar::xml::expat", EKVAR_XML_VERSION) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "expat", ekvarxml::ExpatCmd, nullptr, nullptr);
    return TCL_OK;
}

/* The parser reads only the text it is given and runs its handler scripts in
 * the interpreter that created it: a safe interpreter gets it unchanged. */
extern "C" __attribute__((visibility("default"))) int Ekvarexpat_SafeInit(Tcl_Interp *interp)
{
    return Ekvarexpat_Init(interp);
}
