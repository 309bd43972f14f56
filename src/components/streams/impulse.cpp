/*
 * Registers the Impulse component, defined in its header, as id 36.
 */
#include "components/streams/impulse.h"

#include "core/factory.h"

QV_REGISTER_COMPONENT(CInstDynImpulse, 36);
