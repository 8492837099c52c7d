// The exact volume of the marked part of a CGAL Nef polyhedron, for the CSG
// oracles. Converting the Nef polyhedron to a surface mesh and measuring the
// mesh loses volume where the result is not a plain manifold (boxes meeting
// along an edge, pockets enclosed by rooms): the converter keeps only one
// shell per volume and the mesh builder drops faces it cannot join. Here every
// facet between a marked and an unmarked volume counts, with its holes, as
// the signed tetrahedra from the origin over its boundary cycles.
#pragma once

#include <CGAL/Nef_polyhedron_3.h>

#include <vector>

template<class Nef>
typename Nef::Kernel::FT NefMarkedVolume(const Nef& nef)
{
    using FT = typename Nef::Kernel::FT;
    using Point = typename Nef::Point_3;
    FT sum = 0;
    std::vector<Point> ring;
    for (auto f = nef.halffacets_begin(); f != nef.halffacets_end(); ++f) {
        if (!f->incident_volume()->mark() || f->twin()->incident_volume()->mark())
            continue;
        for (auto cycle = f->facet_cycles_begin(); cycle != f->facet_cycles_end(); ++cycle) {
            if (!cycle.is_shalfedge())
                continue;
            typename Nef::SHalfedge_const_handle start(cycle);
            typename Nef::SHalfedge_around_facet_const_circulator edge(start), end(edge);
            ring.clear();
            CGAL_For_all(edge, end)
                ring.push_back(edge->source()->center_vertex()->point());
            for (size_t i = 2; i < ring.size(); i++) {
                const Point &a = ring[0], &b = ring[i - 1], &c = ring[i];
                sum += a.x() * (b.y() * c.z() - b.z() * c.y()) - a.y() * (b.x() * c.z() - b.z() * c.x()) +
                       a.z() * (b.x() * c.y() - b.y() * c.x());
            }
        }
    }
    // The facets of a marked volume all run one way round it; which way is
    // the Nef polyhedron's convention, so the sign is dropped.
    return CGAL::abs(sum) / 6;
}
