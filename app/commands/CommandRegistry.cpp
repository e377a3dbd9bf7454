/*
 * Turns command descriptions into QActions owned by the window and gives each action to the
 * MenuValidator with its condition and handler. declare records every action by identifier, along
 * with its update function and everyWindow flag. fill and addMenu place the recorded actions into
 * menus, and have the validator run updateItems as each menu opens. addEcho makes keyless items
 * that forward to a command. Identifiers must be declared before a layout names them, since fill
 * logs and skips an unknown identifier.
 */
#include "app/commands/CommandRegistry.h"

#include "platform/core/Log.h"
#include "platform/ui/DesktopConventions.h"
#include "store/QVRLocalizedString.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

CommandRegistry::CommandRegistry(MenuValidator* validator, QWidget* window)
    : QObject(window), m_validator(validator), m_window(window)
{
}

void CommandRegistry::declare(std::initializer_list<Command> commands)
{
    for (const Command& command : commands) {
        auto* action = new QAction(QVRLocalizedString(command.title), m_window);
        action->setObjectName(command.id);
        action->setShortcut(command.keys);
        action->setCheckable(command.checkable);
        // The window's own action: its keys work wherever the window has the
        // focus, with or without a menu bar.
        m_window->addAction(action);
        // The condition may be empty, which the validator treats as always true.
        m_validator->addCommand(action, command.condition, command.handler);
        if (command.update)
            m_updates.insert(action, command.update);
        if (command.everyWindow)
            m_everyWindow.append(action);
        // A repeated identifier replaces the lookup entry, but the earlier action stays on the
        // window.
        m_actions.insert(command.id, action);
    }
}

QMenu* CommandRegistry::declareSubmenu(const QString& id, const QString& title,
                                       MenuValidator::Condition condition)
{
    auto* menu = new QMenu(QVRLocalizedString(title), m_window);
    menu->setObjectName(id);
    m_validator->setCondition(menu->menuAction(), std::move(condition));
    // The submenu's item is stored under the identifier, so layouts, action() and addEcho treat it
    // like a command.
    m_actions.insert(id, menu->menuAction());
    return menu;
}

QAction* CommandRegistry::action(const QString& id) const
{
    // QHash::value returns a null pointer for an unknown identifier.
    return m_actions.value(id);
}

void CommandRegistry::fill(QMenu* menu, const QStringList& layout)
{
    for (const QString& id : layout) {
        if (id == QLatin1String("-"))
            menu->addSeparator();
        else if (QAction* command = action(id))
            menu->addAction(command);
        else
            platform::log(QStringLiteral("No command %1 for menu %2").arg(id, menu->objectName()));
    }
    // The validator gets this menu's update pass, which runs as the menu opens.
    m_validator->watchMenu(menu, [this, menu] { updateItems(menu); });
}

QMenu* CommandRegistry::addMenu(QMenuBar* bar, const QString& name, const QString& title,
                                const QStringList& layout)
{
    QMenu* menu = bar->addMenu(QVRLocalizedString(title));
    menu->setObjectName(name);
    fill(menu, layout);
    // Mnemonics are assigned only after the menu holds all its items.
    platform::ui::giveMnemonics(bar, menu);
    return menu;
}

QAction* CommandRegistry::addEcho(QMenu* menu, const QString& id)
{
    QAction* command = action(id);
    if (!command)
        return nullptr;
    // The title is copied once, so a later retitle of the command, such as Undo's, is not
    // reflected here; shortcuts are not copied.
    QAction* item = menu->addAction(command->text());
    // The echo's enabling delegates to the command's own condition, checked through the validator.
    m_validator->setCondition(item, [this, command] { return m_validator->conditionHolds(command); });
    // Triggering goes through the command's action, so its handler runs along the same path as the
    // bar item.
    connect(item, &QAction::triggered, command, &QAction::trigger);
    return item;
}

void CommandRegistry::shareWith(QWidget* window)
{
    // A window-scoped key of an action held by several windows fires in
    // whichever of them is active; an application-wide one would also fire
    // from a dialog that is modal over another window of ours.
    if (window)
        window->addActions(m_everyWindow);
}

void CommandRegistry::updateItems(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        // Only items with a registered update are touched; plain items and echoes are skipped.
        if (const auto update = m_updates.value(item))
            update(item);
    }
}
