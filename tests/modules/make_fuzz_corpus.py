"""Writes the seed corpus of the module-road fuzzer (fuzz/modules/corpus).

Usage: make_fuzz_corpus.py OUTDIR
Each seed starts with the mode byte of the fuzz target (0 package, 1 stream, 2 + version, 3 started
and drawn).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import schematic_writer as sw  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def tree(v=115, n=3):
    inner = sw.Module(x=8, y=2, caption="in", children=[sw.Comp(3, 1, 1, "x"), sw.Comp(3, 1, 3, "y"),
                                                        sw.Comp(5, 9, 2, "s")],
                      links=[sw.Link(0, 0, 2, 0, bends=[(4, 1)]), sw.Link(1, 0, 2, 0, pos_in=1)])
    kids = [sw.Comp(3, 1, (1 + i) % 250, "c%d" % i) for i in range(n)] + [inner,
            sw.general_input_border(2, 9, 20, 0, "g", v), sw.general_output_border(14, 9, 39, 3, v)]
    return sw.Module(caption="root", children=kids, links=[sw.Link(0, 0, n, 0), sw.Link(n, 0, n + 2, 0)])


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


stream = sw.schematic(tree())
write("plain", b"\x01" + stream)
write("zip", b"\x01" + sw.zip_container(stream))
write("package", b"\x00" + sw.append_package(b"\x7fELF" + bytes(60), [("a.zte", stream), ("b.inf", b"x")]))
write("package-zip", b"\x00" + sw.append_package(b"\x7fELF" + bytes(60), [("m.zte", sw.zip_container(stream))]))
write("wide", b"\x01" + sw.schematic(tree(n=300)))
for v in (1, 3, 6, 11, 12, 54, 57, 60, 62, 67, 69, 78, 88, 101, 107):
    write("v%d" % v, b"\x02" + bytes([v - 1]) + sw.schematic(tree(v), v=v))

# Wireless records: outputs with saved paths (good, failing, to a module), inputs with order.
def wireless_tree(v=115):
    b = sw.Module(10, 4, "B", [sw.wireless_in(2, 2, "G", 2, order=3, v=v), sw.wireless_in(2, 6, "", 7, v=v)])
    a = sw.Module(10, 4, "A", [sw.wireless_out(2, 2, "G", 2, paths=[[0, 1], [1], [9, 9]], v=v),
                               sw.wireless_out(2, 8, "", 7, flags=0, paths=[[1, 1]], v=v, type_id=419), b])
    return sw.Module(0, 0, "root", [a])


write("wireless", b"\x01" + sw.schematic(wireless_tree()))
for v in (57, 58, 60, 101):
    write("wireless-v%d" % v, b"\x02" + bytes([v - 1]) + sw.schematic(wireless_tree(v), v=v))


# Selector, buses, Multiplexer, references, presets and the custom dialog.
def wiring_tree(v=115):
    kids = [sw.Comp(91, 1, 1, "index"), sw.Comp(3, 1, 5, "a"), sw.Comp(3, 1, 9, "b"),
            sw.selector(10, 2, 2, 2), sw.multiplexer(20, 2, 3, 2),
            sw.bus_create(10, 20, 2, 8.5, v), sw.bus_extract(24, 20, 2, 6.0, v),
            sw.Comp(121, 1, 30, ""), sw.Comp(124, 8, 30, ""), sw.reference(16, 30, [2, 3], [20]),
            sw.Comp(126, 30, 30, ""),
            sw.preset_manager(1, 40, ["A", "B"], programs=2, v=v),
            sw.preset_parameter(10, 40, [0.5, 1.5], v=v), sw.preset_string(10, 50, ["x", "y"], "x"),
            sw.preset_array(10, 60, [[1, 2], [3, 4]], v=v), sw.Comp(192, 20, 40, ""), sw.Comp(191, 20, 50, ""),
            sw.Comp(202, 30, 40, ""), sw.Comp(203, 30, 50, ""), sw.Comp(188, 30, 60, ""), sw.Comp(285, 40, 40, "")]
    links = [sw.Link(0, 0, 3, 0), sw.Link(1, 0, 3, 1), sw.Link(2, 0, 3, 2), sw.Link(0, 0, 4, 0, pos_out=1),
             sw.Link(1, 0, 4, 1, pos_out=1), sw.Link(1, 0, 5, 1, pos_out=2), sw.Link(5, 0, 6, 1),
             sw.Link(7, 0, 8, 0), sw.Link(7, 0, 9, 0, pos_out=1), sw.Link(11, 0, 12, 0), sw.Link(11, 0, 13, 0, pos_out=1),
             sw.Link(11, 0, 15, 0, pos_out=2), sw.Link(15, 0, 14, 0), sw.Link(16, 0, 12, 0, pos_in=1),
             sw.Link(11, 0, 17, 0, pos_out=3)]
    return sw.Module(0, 0, "root", kids, links)


write("wiring", b"\x01" + sw.schematic(wiring_tree()))
for v in (71, 90, 101):
    write("wiring-v%d" % v, b"\x02" + bytes([v - 1]) + sw.schematic(wiring_tree(v), v=v))

# The program's road: loaded, started, built and drawn (mode 3).
write("start-plain", b"\x03" + stream)
write("start-zip", b"\x03" + sw.zip_container(stream))
write("start-wireless", b"\x03" + sw.schematic(wireless_tree()))
write("start-wiring", b"\x03" + sw.schematic(wiring_tree()))
