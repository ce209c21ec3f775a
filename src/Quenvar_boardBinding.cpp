/* The registry's questions to the board-access library about a binding. */
#include <cstring>

#include "Quenvar_boardBinding.h"
#include "Quenvar_main.h"
#include "Skellan_main.h"

namespace {

bool isEmpty(const char *name)
{
    return !name || !*name;
}

} // namespace

std::string QNV_boardMismatch(const char *boardModuleName, const char *firmwareType)
{
    // An empty result here is no approval: the caller goes on to the driver's binding, and if that
    // refuses, QNV_bindingFailure names the cause.
    if (isEmpty(boardModuleName) || !firmwareType)
        return "";
    const char *boardType = SKL_API_getFirmwareType(SKL_API_getModule(boardModuleName));
    if (!boardType || std::strcmp(boardType, firmwareType) == 0)
        return "";
    return std::string("board module ") + boardModuleName + " runs firmware " + boardType +
           ", not the module's " + firmwareType;
}

std::string QNV_bindingFailure(const char *boardModuleName)
{
    if (isEmpty(boardModuleName))
        return "no board module name given";
    // The size counts the terminating null, so a name of exactly QNV_NAME_SIZE characters is
    // already too long.
    if (std::strlen(boardModuleName) >= QNV_NAME_SIZE)
        return "a board module name has at most " + std::to_string(QNV_NAME_SIZE - 1) +
               " characters";
    if (!SKL_API_getModule(boardModuleName))
        return std::string("the board-access library has no board module named ") +
               boardModuleName;
    return std::string("the driver could not bind board module ") + boardModuleName;
}

// The registry calls this only after a binding or deletion succeeded; before must be a copy taken
// ahead of the binding, which overwrites the module's own field.
void QNV_noteBinding(const char *moduleName, const char *before, const char *after)
{
    // Rebinding to the same board skips the removal; deletion passes "" as after, so only the
    // removal runs.
    if (!isEmpty(before) && std::strcmp(before, after) != 0)
        SKL_API_removeUser(SKL_API_getModule(before), moduleName);
    if (!isEmpty(after))
        SKL_API_addUser(SKL_API_getModule(after), moduleName);
}
