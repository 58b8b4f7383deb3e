/*
 * boundary.cpp --
 *
 *	What an entry of boundary.h answers when its procedure threw.
 */

#include "boundary.h"

#include <exception>
#include <cstdlib>
#include <new>

namespace ekvar {

namespace {

const char kOutOfMemory[] = "not enough memory";

/* The text of the exception being handled. */
const char *CaughtMessage(bool *outOfMemory) noexcept
{
    *outOfMemory = false;
    try {
        throw;
    } catch (const std::bad_alloc &) {
        *outOfMemory = true;
        return kOutOfMemory;
    } catch (const std::exception &failure) {
        return failure.what();
    } catch (...) {
        return "unknown C++ exception";
    }
}

} // namespace

int ReportCaughtException(Tcl_Interp *interp) noexcept
{
    bool outOfMemory;
    const char *message = CaughtMessage(&outOfMemory);
    if (interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
        Tcl_SetErrorCode(interp, "EKVAR", outOfMemory ? "MEMORY" : "ERROR", nullptr);
    }
    return TCL_ERROR;
}

void PanicOnCaughtException() noexcept
{
    bool outOfMemory;
    Tcl_Panic("ekvar: %s", CaughtMessage(&outOfMemory));
    std::abort(); /* called through the stub table, Tcl_Panic is not known not to return */
}

char *CaughtExceptionTraceMessage() noexcept
{
    static char outOfMemoryText[] = "not enough memory";
    static char otherText[] = "internal error of the object system";
    bool outOfMemory;
    CaughtMessage(&outOfMemory);
    return outOfMemory ? outOfMemoryText : otherText;
}

} // namespace ekvar
