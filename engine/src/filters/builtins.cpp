/*
 * Fills the given function table with the built-in filters, one group after another.
 */
#include "builtins.h"

namespace skalora::engine {

void registerBuiltins(FunctionTable& table) {
    registerPictureFilters(table);
    registerAlphaFilters(table);
    registerConversions(table);
    registerSoften(table);
    registerResizers(table);
}

} // namespace skalora::engine
