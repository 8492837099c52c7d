/*
 * Writes attributes through one find-or-add slot per name.
 */
#include "Render/VertexLayout.h"

void VertexLayout::Set(const String& name, const VertexAttribute& attribute)
{
    attributes.ValueAt(attributes.FindOrAdd(name)) = attribute;
}
