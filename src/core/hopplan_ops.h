// Combinations that the flat plans of chains (core/hopplan.h) run inline: a component family
// that registers one of these as its class's combine spares the plan a call per component.
#pragma once

// a + b.
float Float2Sum(float a, float b);
