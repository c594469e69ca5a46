"""Subdivide a cube with two rewriting rules and save the result as OBJ and PNG.

    python3 -m pip install .[examples]
    python3 examples/cube.py [OUTPUT_DIRECTORY]      # default: the current directory

The cube is a 3D generalized map: each square face is a ring of 8 darts (two
per edge, one at each end); alpha0 joins the two darts of an edge, alpha1 the
two darts of a corner, and alpha2 sews a face to its neighbour across their
common edge. Positions live in the embedding of the vertex orbit <1 2 3>, under
the key "pos", so every dart around a vertex carries that vertex's position.

Two rules then rewrite the whole surface, each in a single application:
  1. split every edge at its middle,
  2. insert a vertex at the centre of every face and fan it into triangles.
The script checks the vertex and face counts these operations must give, and
writes cube.obj and, when matplotlib is installed, cube.png. The rule engine
reports each application on standard output ("[DEBUG ENGINE] ..." lines).
"""

import argparse
import os
import sys

import talvikpy_bin as tp

POS = "pos"
CORNERS = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]  # vertex v = x + 2y + 4z
FACES = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]

# A hook that walks <0 1 2> reaches every dart of a closed surface, so one
# application rewrites the whole cube. The right nodes' label lists below are
# read position by position against it: position 0 is the row of the alpha0
# neighbour, 1 of the alpha1 neighbour, 2 of the alpha2 neighbour.
SURFACE = [0, 1, 2]


# --- the cube -----------------------------------------------------------------

def build_cube(gmap):
    """Six faces of 8 darts, sewn along alpha2; returns one dart of the cube."""
    at_corner = {}  # (vertex, edge) -> the two darts, one per face, at that corner of that edge
    first = None
    for face in FACES:
        darts = [d.id for d in gmap.make_darts(8)]
        first = darts[0] if first is None else first
        for i, v in enumerate(face):
            w = face[(i + 1) % 4]
            start, end = darts[2 * i], darts[2 * i + 1]  # the edge v-w, at v and at w
            gmap.linkAlpha(0, start, end)
            gmap.linkAlpha(1, end, darts[(2 * i + 2) % 8])  # the corner at w
            for dart, vertex in ((start, v), (end, w)):
                gmap.ebd123(dart)[POS] = CORNERS[vertex]
                at_corner.setdefault((vertex, frozenset((v, w))), []).append(dart)
    for a, b in at_corner.values():
        gmap.linkAlpha(2, a, b)
    return first


# --- expressions: called once per row, they see the map as it was before the rule --

def position(gmap, dart):
    return gmap.ebd123(dart)[POS]


def mean(points):
    points = list(points)
    return tuple(sum(p[k] for p in points) / len(points) for k in range(3))


def edge_middle(ctx):
    """Middle of the edge of the row's dart (it and its alpha0 partner are the two ends)."""
    dart = ctx.leftpattern[0].id
    return mean([position(ctx.gmap, dart), position(ctx.gmap, ctx.gmap.a(dart, 0))])


def face_centre(ctx):
    """Mean of the distinct vertex positions of the row's face."""
    face = ctx.gmap.orbit(ctx.leftpattern[0].id, [0, 1])
    return mean({position(ctx.gmap, d) for d in face})


def same_corner(ctx):
    """A new dart placed at an old corner takes that corner's position."""
    return position(ctx.gmap, ctx.leftpattern[0].id)


# --- rules ----------------------------------------------------------------------

def split_edges_rule():
    """Every dart d gets a new dart m at the middle of its edge.

    d keeps its corner and its face neighbour but now ends at m (explicit alpha0);
    the m of d and the m of d's alpha0 partner meet at the middle (alpha1), and
    the m of the neighbouring face across the edge is sewn to it (alpha2).
    """
    rule = tp.Rule3D("splitEdges", "example")
    rule.make_leftnode("n0", SURFACE, True)
    kept = rule.make_rightnode("n0", [-1, 1, 2])
    middle = rule.make_rightnode("m", [1, -1, 2], [tp.Expr3DEbd123(POS, edge_middle)])
    rule.linkRightNodes(0, kept, middle)
    rule.compile()
    return rule


def insert_face_vertices_rule():
    """Every face becomes a fan of triangles around a new vertex at its centre.

    Every dart d keeps its edge and gets two new darts on the spoke from d's
    corner to the centre: s at the corner end, c at the centre end. The spoke is
    shared by the two triangles on either side of d's corner (alpha2 between
    the s and c of d's alpha1 neighbour), and around the centre the c of d and
    of d's alpha0 partner close d's triangle (alpha1).
    """
    rule = tp.Rule3D("insertFaceVertices", "example")
    rule.make_leftnode("n0", SURFACE, True)
    kept = rule.make_rightnode("n0", [0, -1, 2])
    spoke = rule.make_rightnode("s", [-1, 2, -1], [tp.Expr3DEbd123(POS, same_corner)])
    centre = rule.make_rightnode("c", [1, 2, -1], [tp.Expr3DEbd123(POS, face_centre)])
    rule.linkRightNodes(1, kept, spoke)
    rule.linkRightNodes(0, spoke, centre)
    rule.compile()
    return rule


# --- geometry out -----------------------------------------------------------------

def extract_mesh(gmap):
    """Vertex positions and faces (lists of indices into them), faces turned outwards."""
    labels, faces = gmap.extractGeometryCompacted3D()
    points = [position(gmap, label) for label in labels]
    # The extraction orients faces by their darts; a viewer shades a face from
    # the side its normal points to, so turn every face away from the centre
    # (the shape is convex, so this is outwards).
    centre = mean(points)
    return points, [face if facing(points, face, centre) > 0 else face[::-1] for face in faces]


def normal(points, face):
    """Newell's normal: sound for any planar polygon, even one whose first corners are in line."""
    n = [0.0, 0.0, 0.0]
    for i, j in zip(face, face[1:] + face[:1]):
        (ax, ay, az), (bx, by, bz) = points[i], points[j]
        n[0] += (ay - by) * (az + bz)
        n[1] += (az - bz) * (ax + bx)
        n[2] += (ax - bx) * (ay + by)
    return n


def facing(points, face, centre):
    """Positive when the face's normal points away from centre."""
    n = normal(points, face)
    p = points[face[0]]
    return sum(n[k] * (p[k] - centre[k]) for k in range(3))


def checked_mesh(gmap, stage, expected_vertices, expected_faces):
    """Extracts the mesh and stops the script unless it has the counts the operations promise."""
    points, faces = extract_mesh(gmap)
    print(f"{stage}: {len(gmap)} darts, {len(points)} vertices, {len(faces)} faces")
    assert (len(points), len(faces)) == (expected_vertices, expected_faces)
    # A closed surface has four darts per edge, and the cube is a sphere: V - E + F = 2.
    assert len(points) - len(gmap) // 4 + len(faces) == 2
    return points, faces


def write_obj(path, points, faces):
    with open(path, "w", encoding="ascii") as out:
        out.write("# cube: edges split, a vertex inserted at every face centre\n")
        for p in points:
            out.write("v {:g} {:g} {:g}\n".format(*p))
        for face in faces:
            out.write("f " + " ".join(str(i + 1) for i in face) + "\n")  # OBJ counts from 1


def write_png(path, points, faces):
    """Draws the shaded mesh, 600 x 600 pixels; returns False when matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return False
    matplotlib.use("Agg")  # no window: the picture only goes to a file
    import matplotlib.pyplot as plt
    from mpl_toolkits.mplot3d.art3d import Poly3DCollection

    light = (0.3, -0.5, 0.81)  # unit length, from above, in front and a little right
    colours = []
    for face in faces:
        n = normal(points, face)
        length = sum(x * x for x in n) ** 0.5
        lit = max(0.0, sum(n[k] * light[k] for k in range(3)) / length)
        colours.append((0.25 + 0.5 * lit, 0.45 + 0.45 * lit, 0.75 + 0.25 * lit))

    figure = plt.figure(figsize=(6, 6), dpi=100)
    axes = figure.add_axes((0, 0, 1, 1), projection="3d")
    axes.add_collection3d(Poly3DCollection(
        [[points[i] for i in face] for face in faces],
        facecolors=colours, edgecolors=(0.1, 0.1, 0.2), linewidths=0.8))
    axes.set(xlim=(0, 1), ylim=(0, 1), zlim=(0, 1))
    axes.set_box_aspect((1, 1, 1))
    axes.view_init(elev=24, azim=-58)
    axes.set_axis_off()
    figure.savefig(path)
    plt.close(figure)
    return True


# --- the script -------------------------------------------------------------------

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default=".", help="directory for cube.obj and cube.png")
    output = parser.parse_args(argv).output
    os.makedirs(output, exist_ok=True)

    modeler = tp.Modeler3D("cube")
    gmap = modeler.make_gmap()
    dart = build_cube(gmap)
    checked_mesh(gmap, "cube", 8, 6)

    # The rules keep the darts they were applied at, so the same dart still
    # reaches the whole surface for the next rule.
    gmap.apply(split_edges_rule(), {"n0": dart})
    checked_mesh(gmap, "edges split", 8 + 12, 6)  # one new vertex per edge, faces now octagons

    gmap.apply(insert_face_vertices_rule(), {"n0": dart})
    points, faces = checked_mesh(gmap, "subdivided cube", 20 + 6, 6 * 8)  # 8 triangles per face

    obj = os.path.join(output, "cube.obj")
    write_obj(obj, points, faces)
    print(f"wrote {obj}")
    png = os.path.join(output, "cube.png")
    if write_png(png, points, faces):
        print(f"wrote {png}")
    else:
        print("skipped the picture: matplotlib is not installed (python3 -m pip install matplotlib)")


if __name__ == "__main__":
    sys.exit(main())
