/*
 * boundary.h --
 *
 *	The entries through which Tcl (and extensions through the stub table)
 *	call the core.  Parts of the core use the C++ standard library, which
 *	reports a failed allocation, or a container grown past its limit, by
 *	throwing; the frames above an entry are Tcl's C frames, which must
 *	never be unwound.  A procedure handed to Tcl is therefore one of:
 *	- registered as TclEntry<procedure>, which catches what escapes and
 *	  answers as Tcl would: a Tcl error where the procedure reports one,
 *	  a panic where it cannot (deletion procedures, exit handlers), as
 *	  Tcl's own allocator does when memory runs out;
 *	- a procedure the core recognises by address (object commands,
 *	  forwarders, aliases, deletion callbacks), which catches in a
 *	  function try block of its own with the same answers;
 *	- noexcept because it reaches no throwing code: value type
 *	  procedures, namespace deletion procedures, parameter accessors, and
 *	  the entries of dispatch (object commands in the non-recursive
 *	  engine, my, next and their callbacks), which allocate only through
 *	  Tcl and must keep their tail calls, which a try block would cost.
 */

#ifndef EKVAR_BOUNDARY_H
#define EKVAR_BOUNDARY_H

#include <tcl.h>
#include <type_traits>

namespace ekvar {

/* Called inside a catch handler: sets the error of the exception being
 * handled as the interpreter result (when there is an interpreter);
 * returns TCL_ERROR. */
[[gnu::cold]] int ReportCaughtException(Tcl_Interp *interp) noexcept;
/* Called inside a catch handler of an entry that has no way to fail. */
[[noreturn, gnu::cold]] void PanicOnCaughtException() noexcept;
/* The message of a trace procedure whose body threw (Tcl reports it as the
 * reason the variable operation failed). */
[[gnu::cold]] char *CaughtExceptionTraceMessage() noexcept;

namespace boundary_detail {

template <typename... Args> Tcl_Interp *InterpAmong(Args... args) noexcept
{
    Tcl_Interp *found = nullptr;
    auto take = [&found](auto arg) {
        if constexpr (std::is_same_v<decltype(arg), Tcl_Interp *>) {
            if (found == nullptr) {
                found = arg;
            }
        }
    };
    (take(args), ...);
    return found;
}

/* What an entry returns to Tcl in place of the result its body did not reach. */
template <typename R, typename... Args> R AnswerForCaught(Args... args) noexcept
{
    if constexpr (std::is_void_v<R>) {
        PanicOnCaughtException();
    } else if constexpr (std::is_same_v<R, char *>) {
        return CaughtExceptionTraceMessage();
    } else if constexpr (std::is_pointer_v<R>) {
        ReportCaughtException(InterpAmong(args...));
        return nullptr; /* the functions of the stub table that find or make things */
    } else {
        static_assert(std::is_same_v<R, int>, "an entry returns nothing, a completion code, a trace message or a pointer");
        return ReportCaughtException(InterpAmong(args...));
    }
}

} // namespace boundary_detail

template <auto Procedure> struct TclEntry;

template <typename R, typename... Args, R (*Procedure)(Args...)> struct TclEntry<Procedure> {
    static R Call(Args... args) noexcept
    {
        try {
            return Procedure(args...);
        } catch (...) {
            return boundary_detail::AnswerForCaught<R>(args...);
        }
    }
};

/* The procedure to hand to Tcl for `Procedure`. */
template <auto Procedure> constexpr auto Guarded = &TclEntry<Procedure>::Call;

} // namespace ekvar

#endif /* EKVAR_BOUNDARY_H */
