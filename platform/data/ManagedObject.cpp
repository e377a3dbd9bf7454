/*
 * Keeps each object's values in a compact form and builds ManagedObject's reads and writes on it.
 * ObjectValues packs the values of the entity's first 64 attributes into an array ordered by
 * attribute index, with the mask m_held marking which indexes hold one, and puts every other key
 * in a map. A value's place in the array is the number of set bits below its index. ManagedObject
 * reads go through load(), which fills a fault and asks the context for unloaded keys before
 * reading m_values. setValue() coerces and stores the value, reports the key to the context and
 * drops folded texts cached for that key.
 */
#include "platform/data/ManagedObject.h"

#include "platform/core/Log.h"
#include "platform/data/ManagedObjectContext.h"
#include "platform/data/ManagedObjectModel.h"
#include "platform/predicate/TextFolding.h"

#include <algorithm>
#include <bit>

namespace platform {

namespace {

// Attributes past the bits of ObjectValues::m_held go in its map.
constexpr qsizetype SlotCount = 64;

} // namespace

ObjectValues::ObjectValues(const ObjectValues& other)
    : m_entity(other.m_entity), m_held(other.m_held), m_others(other.m_others)
{
    // With nothing held, m_slots stays null. The other methods index the array only for a set bit,
    // so a null array is never read.
    if (m_held) {
        m_slots = std::make_unique<QVariant[]>(size_t(count()));
        std::copy_n(other.m_slots.get(), count(), m_slots.get());
    }
}

ObjectValues& ObjectValues::operator=(const ObjectValues& other)
{
    // The copy is complete before the move-assignment, so a copy that throws leaves this object as
    // it was.
    if (this != &other)
        *this = ObjectValues(other);
    return *this;
}

qsizetype ObjectValues::slot(const QString& key) const
{
    if (!m_entity)
        return -1;
    // Keys mostly come as copies of the entity's own names, which share
    // their text: those are told apart without comparing characters.
    const auto& attributes = m_entity->attributes;
    // Only the first SlotCount attributes get a slot. A key naming a later attribute gives -1, and
    // its value lives in m_others like any unknown key.
    const qsizetype reach = std::min(qsizetype(attributes.size()), SlotCount);
    for (qsizetype i = 0; i < reach; ++i) {
        if (attributes[size_t(i)].name.constData() == key.constData())
            return i;
    }
    for (qsizetype i = 0; i < reach; ++i) {
        if (attributes[size_t(i)].name == key)
            return i;
    }
    return -1;
}

qsizetype ObjectValues::position(qsizetype index) const
{
    // Counts the held bits below `index`. Example: m_held = 0b1011 (attributes 0, 1 and 3); for
    // index 3 the mask is 0b0111, which leaves 0b0011, so its value is m_slots[2]. Index 2, not
    // held, also gives 2, the place an insert would use.
    return std::popcount(m_held & ((quint64(1) << index) - 1));
}

qsizetype ObjectValues::count() const
{
    return std::popcount(m_held);
}

const QVariant* ObjectValues::find(const QString& key) const
{
    const qsizetype index = slot(key);
    if (index < 0) {
        const auto found = m_others.constFind(key);
        return found == m_others.constEnd() ? nullptr : &*found;
    }
    // A slot index whose bit is clear means no value, even though the attribute is known.
    return m_held & (quint64(1) << index) ? &m_slots[size_t(position(index))] : nullptr;
}

QVariant ObjectValues::value(const QString& key) const
{
    const QVariant* found = find(key);
    return found ? *found : QVariant();
}

void ObjectValues::insert(const QString& key, const QVariant& value)
{
    const qsizetype index = slot(key);
    if (index < 0) {
        m_others.insert(key, value);
        return;
    }
    // Clearing the slot for an invalid variant keeps the rule that a set bit always means a valid
    // value.
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const quint64 bit = quint64(1) << index;
    const qsizetype at = position(index);
    if (m_held & bit) {
        m_slots[size_t(at)] = value;
        return;
    }
    // A new value makes the array one longer. Values before `at` stay, the new one goes at `at`,
    // and the rest shift up by one. Example: held {0, 3}, inserting attribute 1 gives at = 1 and
    // [v0, new, v3].
    const qsizetype held = count();
    auto packed = std::make_unique<QVariant[]>(size_t(held + 1));
    for (qsizetype i = 0; i < at; ++i)
        packed[size_t(i)] = std::move(m_slots[size_t(i)]);
    packed[size_t(at)] = value;
    for (qsizetype i = at; i < held; ++i)
        packed[size_t(i + 1)] = std::move(m_slots[size_t(i)]);
    m_slots = std::move(packed);
    m_held |= bit;
}

void ObjectValues::remove(const QString& key)
{
    const qsizetype index = slot(key);
    if (index < 0) {
        m_others.remove(key);
        return;
    }
    const quint64 bit = quint64(1) << index;
    if (!(m_held & bit))
        return;
    const qsizetype at = position(index);
    const qsizetype held = count();
    std::unique_ptr<QVariant[]> packed;
    // Removing the last held value leaves m_slots null rather than a zero-length array, as
    // assignSlots() and clear() do.
    if (held > 1) {
        packed = std::make_unique<QVariant[]>(size_t(held - 1));
        for (qsizetype i = 0; i < held; ++i) {
            if (i != at)
                packed[size_t(i < at ? i : i - 1)] = std::move(m_slots[size_t(i)]);
        }
    }
    m_slots = std::move(packed);
    m_held &= ~bit;
}

void ObjectValues::clear()
{
    m_held = 0;
    m_slots.reset();
    m_others.clear();
}

ObjectValues& ObjectValues::operator=(const QVariantMap& values)
{
    clear();
    // Values are gathered by attribute index first, so assignSlots() can size and fill the packed
    // array in one go.
    std::vector<QVariant> byAttribute(m_entity ? m_entity->attributes.size() : 0);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!it.value().isValid())
            continue;
        const qsizetype index = slot(it.key());
        if (index < 0)
            m_others.insert(it.key(), it.value());
        else
            byAttribute[size_t(index)] = it.value();
    }
    // assignSlots() clears m_others, so the map entries gathered above are set aside and put back
    // after it.
    QVariantMap others = std::move(m_others);
    assignSlots(std::move(byAttribute));
    m_others = std::move(others);
    return *this;
}

// The first pass sets the bits so the array can be sized exactly. The second moves the values in,
// in attribute order.
void ObjectValues::assignSlots(std::vector<QVariant>&& values)
{
    m_others.clear();
    m_held = 0;
    const qsizetype reach = std::min(qsizetype(values.size()), SlotCount);
    for (qsizetype i = 0; i < reach; ++i) {
        if (values[size_t(i)].isValid())
            m_held |= quint64(1) << i;
    }
    m_slots = m_held ? std::make_unique<QVariant[]>(size_t(count())) : nullptr;
    qsizetype at = 0;
    for (qsizetype i = 0; i < reach; ++i) {
        if (values[size_t(i)].isValid())
            m_slots[size_t(at++)] = std::move(values[size_t(i)]);
    }
    // (A model of more attributes than there are bits keeps the rest by name.)
    for (size_t i = size_t(reach); i < values.size(); ++i) {
        if (values[i].isValid())
            m_others.insert(m_entity->attributes[i].name, std::move(values[i]));
    }
}

template <typename Each> void ObjectValues::forEachHeld(Each&& each) const
{
    qsizetype at = 0;
    // Stops once no higher bit is set. `at` follows the packed position of each held value.
    for (qsizetype i = 0; i < SlotCount && (m_held >> i); ++i) {
        if (m_held & (quint64(1) << i))
            each(m_entity->attributes[size_t(i)], m_slots[size_t(at++)]);
    }
}

QVariantMap ObjectValues::toMap() const
{
    QVariantMap map = m_others;
    forEachHeld([&](const AttributeDescription& attribute, const QVariant& value) {
        map.insert(attribute.name, value);
    });
    return map;
}

QVariantMap ObjectValues::storedValues() const
{
    QVariantMap map;
    forEachHeld([&](const AttributeDescription& attribute, const QVariant& value) {
        if (!attribute.transient)
            map.insert(attribute.name, value);
    });
    // Entries in the map count only when they name a stored attribute of the entity, that is, one
    // past the slots. Other keys are left out.
    for (auto it = m_others.cbegin(); it != m_others.cend(); ++it) {
        const AttributeDescription* attribute = m_entity ? m_entity->attribute(it.key()) : nullptr;
        if (attribute && !attribute->transient && it.value().isValid())
            map.insert(it.key(), it.value());
    }
    return map;
}

ManagedObject::~ManagedObject() = default;

bool ManagedObject::hasChanges() const
{
    // A deletion counts as a change until it is saved.
    return m_inserted || (m_deleted && !m_deletionSaved) || !m_changedKeys.isEmpty();
}

QVariantMap ManagedObject::changedValues() const
{
    QVariantMap changed;
    for (const auto& key : m_changedKeys)
        changed.insert(key, m_values.value(key));
    return changed;
}

void ManagedObject::fulfill() const
{
    // const_cast because a read on a const object may still have to fill its fault.
    if (m_fault && m_context)
        m_context->fulfillFault(const_cast<ManagedObject*>(this));
}

void ManagedObject::load(const QString& key) const
{
    fulfill();
    // A non-null key that is already loaded returns here. A null key goes on to the context
    // whenever any key is unloaded.
    if (m_unloadedKeys.isEmpty() || !m_context || (!key.isNull() && !m_unloadedKeys.contains(key)))
        return;
    m_context->loadUnloadedKeys(const_cast<ManagedObject*>(this));
}

QVariant ManagedObject::value(const QString& key) const
{
    load(key);
    return m_values.value(key);
}

QVariantMap ManagedObject::values() const
{
    load(QString());
    return m_values.toMap();
}

bool ManagedObject::setValue(const QString& key, const QVariant& value)
{
    const AttributeDescription* attribute = m_entity ? m_entity->attribute(key) : nullptr;
    if (!attribute) {
        log(QStringLiteral("Refusing unknown key %1 of %2").arg(key, m_entity ? m_entity->name : QString()));
        return false;
    }
    bool ok = false;
    const QVariant coerced = coerceValue(*attribute, value, &ok);
    if (!ok) {
        log(QStringLiteral("Refusing value %1 for %2.%3").arg(value.toString(), m_entity->name, key));
        return false;
    }
    Q_ASSERT_X(!m_context || m_context->isOnQueue(), Q_FUNC_INFO, "object changed off its context's queue");
    // A transient key loads only itself. Any stored key first loads every unloaded key, so the
    // record can be written whole.
    load(attribute->transient ? key : QString());
    const QVariant* existing = m_values.find(key);
    // Equality alone is not enough: a null and a non-null value that compare equal still count as
    // a change.
    const bool same =
        !existing ? coerced.isNull() : *existing == coerced && existing->isNull() == coerced.isNull();
    // A null value is removed rather than stored, so find() gives nullptr for it, and a later null
    // write counts as the same.
    if (coerced.isNull())
        m_values.remove(key);
    else
        m_values.insert(key, coerced);
    if (!same && !attribute->transient && m_vanished) {
        // Its record went away underneath (pruned elsewhere): the edit wins,
        // and saving it writes the record again.
        m_vanished = false;
        m_deleted = false;
        m_deletionSaved = false;
    }
    // Transient keys and changes to deleted objects are not recorded or reported to the context.
    // They still drop folded texts and call didChangeValue() below.
    if (!same && !attribute->transient && !m_deleted) {
        m_changedKeys.insert(key);
        if (m_context)
            m_context->noteChanged(this);
    }
    if (!same) {
        if (m_foldedTexts)
            std::erase_if(*m_foldedTexts, [&](const FoldedText& entry) { return entry.key == key; });
        didChangeValue(key);
    }
    return true;
}

std::optional<QString> ManagedObject::foldedValue(const QString& key, bool caseInsensitive,
                                                  bool diacriticInsensitive) const
{
    load(key);
    const QVariant* found = m_values.find(key);
    if (!found || found->typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = found->toString();
    // Bit 1 is case folding and bit 2 is diacritic folding. The cache keeps one entry per key and
    // option pair.
    const int options = (caseInsensitive ? 1 : 0) | (diacriticInsensitive ? 2 : 0);
    // The kept copy holds on to the text it was folded from, so that memory
    // cannot be reused by a new text: sharing it proves the text unchanged.
    if (!m_foldedTexts)
        m_foldedTexts = std::make_unique<std::vector<FoldedText>>();
    for (auto& entry : *m_foldedTexts) {
        if (entry.options != options || entry.key != key)
            continue;
        // The text changed since the last fold, so the entry is folded again in place rather than
        // added anew.
        if (!entry.source.isSharedWith(text)) {
            entry.source = text;
            entry.folded = TextFolding(caseInsensitive, diacriticInsensitive).fold(text);
        }
        return entry.folded;
    }
    m_foldedTexts->push_back(
        {key, options, text, TextFolding(caseInsensitive, diacriticInsensitive).fold(text)});
    return m_foldedTexts->back().folded;
}

QVariant ManagedObject::primitiveValue(const QString& key) const
{
    load(key);
    return m_values.value(key);
}

void ManagedObject::setPrimitiveValue(const QString& key, const QVariant& value)
{
    fulfill();
    // Marking the key loaded keeps a later load(key) from reading it from the file over the value
    // set here.
    if (m_unloadedKeys.contains(key))
        m_unloadedKeys.removeAll(key);
    // Cached folded texts need no erasing here: the new text does not share memory with the kept
    // source, so foldedValue() folds it again.
    if (!value.isValid() || value.isNull())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

} // namespace platform
