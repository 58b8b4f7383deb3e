/*
 * records.cpp --
 *
 *	The records' own operations: the optional parts of object and class
 *	records, made when first needed, and the legality of object names.
 */

#include <cstring>

#include "pool.h"
#include "records.h"

namespace ekvar {

ObjectExtras *EnsureObjectExtras(EkvarObject *obj)
{
    if (obj->extras == nullptr) {
        obj->extras = AllocObjectExtras();
    }
    obj->flags &= ~OBJ_EXTRAS_STATE_ONLY;
    return obj->extras;
}

ObjectExtras *MakeStatePart(EkvarObject *obj)
{
    obj->extras = AllocObjectExtras();
    obj->flags |= OBJ_EXTRAS_STATE_ONLY;
    return obj->extras;
}

void ReleaseObjectExtras(EkvarObject *obj)
{
    ObjectExtras *extras = obj->extras;
    if (extras->ns != nullptr || extras->filterStack != nullptr || extras->mixinStack != nullptr) {
        /* The calls pop their entries later, the namespace goes last; the
         * record frees the part. */
        ObjectExtras stateOnly{};
        stateOnly.ns = extras->ns;
        stateOnly.filterStack = extras->filterStack;
        stateOnly.mixinStack = extras->mixinStack;
        *extras = stateOnly;
        obj->flags |= OBJ_EXTRAS_STATE_ONLY;
        return;
    }
    FreeObjectExtras(extras);
    obj->extras = nullptr;
    obj->flags &= ~OBJ_EXTRAS_STATE_ONLY;
}

ClassExtras *EnsureClassExtras(EkvarClass *cl)
{
    if (cl->classExtras == nullptr) {
        cl->classExtras = AllocZeroed<ClassExtras>();
    }
    return cl->classExtras;
}

bool IsLegalObjectName(const char *name, int length)
{
    if (length == 0) {
        length = static_cast<int>(std::strlen(name));
    }
    if (length == 0 || name[length - 1] == ':') {
        return false;
    }
    if (name[0] == ':' && name[1] != ':') {
        return false;
    }
    for (int i = 0; i + 2 < length; i++) {
        if (name[i] == ':' && name[i + 1] == ':' && name[i + 2] == ':') {
            return false;
        }
    }
    return true;
}

} // namespace ekvar
