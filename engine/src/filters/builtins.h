// Registration of the built-in filters, one group per source file.
#pragma once

#include "../functions.h"

namespace skalora::engine {

void registerBuiltins(FunctionTable& table);

void registerPictureFilters(FunctionTable& table); // ImageSource, ImageReader, ImageWriter
void registerAlphaFilters(FunctionTable& table);   // ResetMask, ShowAlpha, Mask
void registerConversions(FunctionTable& table);    // ConvertTo...
void registerSoften(FunctionTable& table);         // SpatialSoften
void registerResizers(FunctionTable& table);       // LanczosResize and its kin

} // namespace skalora::engine
