#pragma once

#include <QString>
#include <QVariant>

#include <vector>

namespace platform {

class ManagedObject;

struct SortDescriptor
{
    QString key;
    bool ascending = true;
};

// Numbers compare numerically, strings literally; a missing value sorts
// before any value. Returns <0, 0 or >0.
int compareValues(const QVariant& a, const QVariant& b);

// Stable: records that compare equal keep their order, so rows do not swap
// between two arrangements of the same list.
void sortObjects(std::vector<ManagedObject*>& objects, const std::vector<SortDescriptor>& sortDescriptors);

// The one key of a sort by one key, record by record in an arrangement's
// order, when it is a number for every record (a list sorted by date): with
// it, a later sort from that arrangement reads none of those records again.
using SortNumbers = std::vector<double>;

// The same order, found faster when `previous` (an earlier arrangement of
// mostly the same records) is already close to it: only the records that
// moved are sorted and merged back in. `numbers`, when given, is set to the
// sorted records' numbers, or emptied when they have none.
void sortObjects(std::vector<ManagedObject*>& objects, const std::vector<SortDescriptor>& sortDescriptors,
                 const std::vector<ManagedObject*>& previous, SortNumbers* numbers = nullptr);

// That order as the indices into `objects`, in the order they go.
// `previousNumbers`, when given, are the numbers of `previous` as they are
// now: records that come in that order at the start of `objects` are not
// read.
std::vector<size_t> sortOrder(const std::vector<ManagedObject*>& objects,
                              const std::vector<SortDescriptor>& sortDescriptors,
                              const std::vector<ManagedObject*>& previous,
                              const SortNumbers* previousNumbers = nullptr);

} // namespace platform
