// Bounds of the selected items in schematic pixels (the shown module's zoom); with links,
// also the links attached to them: both connector centres and every bend point.
#pragma once
#include "editor/instref.h"

class CSchematicModifier;

bool SelectedItemsBox(CSchematicModifier& m, bool links, PixelRect* out);
