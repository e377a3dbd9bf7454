#include "platform/data/SortDescriptor.h"

#include "platform/core/Variant.h"
#include "platform/data/ManagedObject.h"
#include "platform/data/ManagedObjectModel.h"

#include <algorithm>
#include <cstdint>

namespace platform {

int compareValues(const QVariant& a, const QVariant& b)
{
    const bool aMissing = !a.isValid() || a.isNull();
    const bool bMissing = !b.isValid() || b.isNull();
    if (aMissing || bMissing)
        return int(bMissing) - int(aMissing);
    if (isNumberOrBool(a) && isNumberOrBool(b)) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    return QString::compare(a.toString(), b.toString());
}

namespace {

// Each key read once per record rather than at every comparison; a number is
// kept as such (a double, without its variant) so the common date and rank
// keys compare without going through the variant.
class SortKeys
{
public:
    // The first records' one key may be `known` already.
    SortKeys(const std::vector<ManagedObject*>& objects, const std::vector<SortDescriptor>& sortDescriptors,
             const SortNumbers* known = nullptr)
        : m_objects(objects), m_descriptors(sortDescriptors), m_width(sortDescriptors.size()),
          m_keys(objects.size() * m_width)
    {
        size_t first = 0;
        if (known && m_width == 1 && known->size() <= objects.size()) {
            for (; first < known->size(); ++first)
                m_keys[first].number = (*known)[first];
        }
        // Each key under the entity's own name for it, which an object finds
        // without comparing characters (see ObjectValues).
        const EntityDescription* entity = nullptr;
        std::vector<QString> names;
        for (size_t i = first; i < objects.size(); ++i) {
            if (objects[i]->entity() != entity || names.empty()) {
                entity = objects[i]->entity();
                names.clear();
                for (const SortDescriptor& descriptor : sortDescriptors) {
                    const AttributeDescription* attribute =
                        entity ? entity->attribute(descriptor.key) : nullptr;
                    names.push_back(attribute ? attribute->name : descriptor.key);
                }
            }
            for (size_t k = 0; k < m_width; ++k) {
                Key& key = m_keys[i * m_width + k];
                QVariant value = objects[i]->value(names[k]);
                if (isNumberOrBool(value) && !value.isNull()) {
                    key.number = value.toDouble();
                } else {
                    key.other = qint32(m_others.size());
                    m_others.push_back(std::move(value));
                }
            }
        }
    }

    // Whether record `a` goes before record `b` by the keys alone.
    bool before(size_t a, size_t b) const { return compare(a, b) < 0; }

    // The same with equal keys in the records' order: the order a stable
    // sort gives, as a strict total order.
    bool beforeOrEarlier(size_t a, size_t b) const
    {
        const int result = compare(a, b);
        return result < 0 || (result == 0 && a < b);
    }

    // The records' numbers in `order`; empty unless the sort is by one key
    // and that is a number for every record.
    SortNumbers numbers(const std::vector<size_t>& order) const
    {
        SortNumbers numbers;
        if (m_width != 1)
            return numbers;
        numbers.reserve(order.size());
        for (size_t i : order) {
            if (m_keys[i].other >= 0)
                return {};
            numbers.push_back(m_keys[i].number);
        }
        return numbers;
    }

private:
    struct Key
    {
        double number = 0;
        qint32 other = -1; // a value that is not a number: its place in m_others
    };

    // <0 when record `a` goes first, >0 when `b` does, by the keys alone.
    int compare(size_t a, size_t b) const
    {
        for (size_t k = 0; k < m_width; ++k) {
            const Key& x = m_keys[a * m_width + k];
            const Key& y = m_keys[b * m_width + k];
            int result;
            if (x.other < 0 && y.other < 0) {
                result = x.number < y.number ? -1 : (y.number < x.number ? 1 : 0);
            } else {
                // A number against something else compares as the variants
                // do; the number's own is read again (it is rare).
                const QString& key = m_descriptors[k].key;
                const int order =
                    compareValues(x.other < 0 ? m_objects[a]->value(key) : m_others[size_t(x.other)],
                                  y.other < 0 ? m_objects[b]->value(key) : m_others[size_t(y.other)]);
                result = (order > 0) - (order < 0);
            }
            if (result != 0)
                return m_descriptors[k].ascending ? result : -result;
        }
        return 0;
    }

    const std::vector<ManagedObject*>& m_objects;
    const std::vector<SortDescriptor>& m_descriptors;
    size_t m_width;
    std::vector<Key> m_keys;
    std::vector<QVariant> m_others;
};

void reorder(std::vector<ManagedObject*>& objects, const std::vector<size_t>& order)
{
    std::vector<ManagedObject*> sorted;
    sorted.reserve(objects.size());
    for (size_t i : order)
        sorted.push_back(objects[i]);
    objects = std::move(sorted);
}

std::vector<size_t> identity(size_t count)
{
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    return order;
}

std::vector<size_t> fullSortOrder(const SortKeys& keys, size_t count)
{
    std::vector<size_t> order = identity(count);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys.before(a, b); });
    return order;
}

// sortOrder(), and the sorted records' numbers into `numbers` when given.
std::vector<size_t> orderFrom(const std::vector<ManagedObject*>& objects,
                              const std::vector<SortDescriptor>& sortDescriptors,
                              const std::vector<ManagedObject*>& previous, const SortNumbers* previousNumbers,
                              SortNumbers* numbers)
{
    const size_t count = objects.size();
    if (previous.empty()) {
        const SortKeys keys(objects, sortDescriptors);
        std::vector<size_t> order = fullSortOrder(keys, count);
        if (numbers)
            *numbers = keys.numbers(order);
        return order;
    }
    const size_t common =
        size_t(std::mismatch(objects.begin(), objects.end(), previous.begin(), previous.end()).first -
               objects.begin());
    const bool startsWithPrevious = common == previous.size();
    const SortKeys keys(objects, sortDescriptors,
                        startsWithPrevious && previousNumbers && previousNumbers->size() == common
                            ? previousNumbers
                            : nullptr);
    const auto less = [&](size_t a, size_t b) { return keys.beforeOrEarlier(a, b); };
    const auto done = [&](std::vector<size_t> order) {
        if (numbers)
            *numbers = keys.numbers(order);
        return order;
    };

    // The records in their previous order; the ones new to the list are
    // set aside, to be sorted among themselves and merged in.
    std::vector<size_t> hinted;
    hinted.reserve(count);
    std::vector<bool> taken(count, false);
    if (startsWithPrevious) {
        // The records start with the previous order itself (a list made
        // from another one's arrangement, then added to).
        for (size_t i = 0; i < common; ++i)
            hinted.push_back(i);
        std::fill(taken.begin(), taken.begin() + std::ptrdiff_t(common), true);
    } else {
        // (A sorted array rather than a hash table: one block instead of a
        // node per record, which showed at every key of a search.)
        using Entry = std::pair<std::uintptr_t, size_t>;
        std::vector<Entry> indexOf(count);
        for (size_t i = 0; i < count; ++i)
            indexOf[i] = {reinterpret_cast<std::uintptr_t>(objects[i]), i};
        std::sort(indexOf.begin(), indexOf.end());
        for (const ManagedObject* object : previous) {
            // The first of equal records, as a record listed twice counts
            // once.
            const Entry wanted{reinterpret_cast<std::uintptr_t>(object), 0};
            const auto found = std::lower_bound(indexOf.begin(), indexOf.end(), wanted);
            if (found != indexOf.end() && found->first == wanted.first && !taken[found->second]) {
                taken[found->second] = true;
                hinted.push_back(found->second);
            }
        }
    }
    std::vector<size_t> aside;
    for (size_t i = 0; i < count; ++i) {
        if (!taken[i])
            aside.push_back(i);
    }

    // One pass keeps the records still in order and sets aside those out of
    // place: the one that follows, or the run's last record when the one
    // that follows fits after the one before it (a record that moved down
    // the list).
    const size_t maxMoved = count / 8 + 16;
    size_t moved = 0;
    std::vector<size_t> run;
    run.reserve(count);
    for (size_t i : hinted) {
        if (run.empty() || less(run.back(), i)) {
            run.push_back(i);
            continue;
        }
        if (run.size() >= 2 && less(run[run.size() - 2], i)) {
            aside.push_back(run.back());
            run.back() = i;
        } else {
            aside.push_back(i);
        }
        if (++moved > maxMoved) {
            // Too much changed: a full sort.
            std::vector<size_t> order = identity(count);
            std::sort(order.begin(), order.end(), less);
            return done(std::move(order));
        }
    }
    std::sort(aside.begin(), aside.end(), less);
    std::vector<size_t> order(count);
    std::merge(run.begin(), run.end(), aside.begin(), aside.end(), order.begin(), less);
    return done(std::move(order));
}

} // namespace

void sortObjects(std::vector<ManagedObject*>& objects, const std::vector<SortDescriptor>& sortDescriptors)
{
    sortObjects(objects, sortDescriptors, {});
}

void sortObjects(std::vector<ManagedObject*>& objects, const std::vector<SortDescriptor>& sortDescriptors,
                 const std::vector<ManagedObject*>& previous, SortNumbers* numbers)
{
    if (numbers)
        numbers->clear();
    if (sortDescriptors.empty() || objects.empty())
        return;
    reorder(objects, orderFrom(objects, sortDescriptors, previous, nullptr, numbers));
}

std::vector<size_t> sortOrder(const std::vector<ManagedObject*>& objects,
                              const std::vector<SortDescriptor>& sortDescriptors,
                              const std::vector<ManagedObject*>& previous, const SortNumbers* previousNumbers)
{
    if (sortDescriptors.empty() || objects.size() < 2)
        return identity(objects.size());
    return orderFrom(objects, sortDescriptors, previous, previousNumbers, nullptr);
}

} // namespace platform
