"""The catalogue entries the whole-catalogue checks (lifecycle_oracle_test.py,
once_per_cause_test.py) treat apart, with the reason for each group."""

# Entries with no component behind them: the factory makes nothing, the editor inserts nothing.
NO_COMPONENT = "no component class behind the entry (awaiting its component): nothing to insert"
NO_COMPONENT_IDS = (14, 39, 294, 429, 430, 462, 463, 554, 610, 611, 646, 647, 651, 652, 654, 655, 656, 658,
                    659, 1018)
# Outside the plug-in mode a load replaces the plug-in host's own voices and audio components
# by their stand-alone counterparts (a MIDI-to-voices component with a MIDI In selector linked
# to it, a DirectSound output ...): the file after a load is another schematic by design.
REPLACED = "replaced by its stand-alone counterpart when loaded outside the plug-in mode"
REPLACED_IDS = (486, 487, 500, 1019)
# The engine holds one of these: a copy (a Ctrl-drag, Make Module's copy into the module)
# cannot be made, and the editor makes nothing. The first three not even by Make Module.
ONCE_PER_ENGINE = "one per engine: a copy of it cannot be made, the editor makes nothing"
ONCE_PER_ENGINE_NO_MODULE_IDS = (6, 9, 10)
ONCE_PER_ENGINE_IDS = ONCE_PER_ENGINE_NO_MODULE_IDS + (158, 160, 169, 486, 552, 594, 1019)
# One of these per level: a Ctrl-drag copy beside the original is refused.
ONCE_PER_LEVEL = "one per level: a Ctrl-drag copy beside the original is refused"
ONCE_PER_LEVEL_IDS = (16, 170, 187, 188, 190, 202, 400, 427, 453)
