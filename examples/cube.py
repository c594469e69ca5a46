"""Build a cube as a 3D generalized map, then put a vertex at the centre of every face.

Run from the repository after `python3 -m pip install .`:

    python3 examples/cube.py

Each square face is a ring of 8 darts (two per edge, one at each end); alpha0
joins the two darts of an edge, alpha1 the two darts of a corner, and alpha2
sews a face to its neighbour across their common edge. Vertex positions live in
the embedding of the vertex orbit <1 2 3>, under the key "pos".
"""

import talvikpy_bin as tp

VERTEX = [1, 2, 3]  # the vertex orbit, and so the slot that holds positions
CORNERS = [(x, y, z) for z in (0, 1) for y in (0, 1) for x in (0, 1)]  # vertex v = x + 2y + 4z
FACES = [[0, 2, 3, 1], [4, 5, 7, 6], [0, 1, 5, 4], [2, 6, 7, 3], [0, 4, 6, 2], [1, 3, 7, 5]]


def build_cube(gmap):
    """Six faces of 8 darts, sewn along alpha2; returns one dart of each face."""
    at_corner = {}  # (vertex, edge) -> darts of the faces that meet there
    face_darts = []
    for face in FACES:
        darts = [d.id for d in gmap.make_darts(8)]
        face_darts.append(darts[0])
        for i, v in enumerate(face):
            w = face[(i + 1) % 4]
            start, end = darts[2 * i], darts[2 * i + 1]  # the edge v-w, at v and at w
            gmap.linkAlpha(0, start, end)
            gmap.linkAlpha(1, end, darts[(2 * i + 2) % 8])  # the corner at w
            for dart, vertex in ((start, v), (end, w)):
                gmap.ebd123(dart)["pos"] = CORNERS[vertex]
                at_corner.setdefault((vertex, frozenset((v, w))), []).append(dart)
    for a, b in at_corner.values():
        gmap.linkAlpha(2, a, b)
    return face_darts


def face_centre(ctx):
    """Mean position of the vertices of the face that the rule is applied to."""
    gmap = ctx.gmap
    face = gmap.orbit(ctx.leftpattern[0].id, [0, 1])
    points = {gmap.ebd123(d)["pos"] for d in face}
    return tuple(sum(p[k] for p in points) / len(points) for k in range(3))


def corner_position(ctx):
    """A new dart at an old corner takes that corner's position."""
    return ctx.gmap.ebd123(ctx.leftpattern[0].id)["pos"]


def insert_face_vertex_rule():
    """Splits the face of the hook into triangles around a new central vertex.

    The hook n0 walks the face orbit <0 1>. Every dart d of the face keeps its
    edge (label 0 at position 0) and gets two new darts: n1, at d's corner on the
    spoke towards the centre, and n2, at the centre on that same spoke.
    """
    rule = tp.Rule3D("insertFaceVertex", "example")
    rule.make_leftnode("n0", [0, 1], True)
    n0 = rule.make_rightnode("n0", [0, -1])
    n1 = rule.make_rightnode("n1", [-1, 2], [tp.Expression3D("pos", VERTEX, corner_position)])
    n2 = rule.make_rightnode("n2", [1, 2], [tp.Expression3D("pos", VERTEX, face_centre)])
    rule.linkRightNodes(1, n0, n1)
    rule.linkRightNodes(0, n1, n2)
    rule.compile()
    return rule


def main():
    modeler = tp.Modeler3D("cube")
    gmap = modeler.make_gmap()
    faces = build_cube(gmap)
    vertices, polygons = gmap.extractGeometryCompacted3D()
    print(f"cube: {len(gmap)} darts, {len(vertices)} vertices, {len(polygons)} faces")
    assert (len(gmap), len(vertices), len(polygons)) == (48, 8, 6)

    rule = insert_face_vertex_rule()
    print(rule)
    for dart in faces:
        gmap.apply(rule, {"n0": dart})

    vertices, polygons = gmap.extractGeometryCompacted3D()
    print(f"after the rule: {len(gmap)} darts, {len(vertices)} vertices, {len(polygons)} faces")
    # Every face gained a vertex and became four triangles.
    assert (len(gmap), len(vertices), len(polygons)) == (48 * 3, 8 + 6, 6 * 4)
    for label in vertices:
        # Every dart around a vertex carries that vertex's position.
        assert len({gmap.ebd123(d)["pos"] for d in gmap.orbit(label, VERTEX)}) == 1
        print(f"  vertex {label:3d} at {gmap.ebd123(label)['pos']}")


if __name__ == "__main__":
    main()
