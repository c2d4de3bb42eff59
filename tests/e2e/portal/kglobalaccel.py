'''KDE's global shortcut service (kglobalaccel) as a dbusmock template.

It gives every action the keys it is asked for; Shortcuts() lists the active actions of every
component with their Qt key codes, and Press(component, action) and Release(component, action)
send what the service sends when the user presses and releases an action's keys.
'''
import dbus

BUS_NAME = 'org.kde.kglobalaccel'
MAIN_OBJ = '/kglobalaccel'
MAIN_IFACE = 'org.kde.KGlobalAccel'
SYSTEM_BUS = False
COMPONENT_IFACE = 'org.kde.kglobalaccel.Component'


def load(mock, parameters):
    mock.keys = {}
    mock.AddMethods(MAIN_IFACE, [
        ('doRegister', 'as', '', ''),
        ('setShortcut', 'asaiu', 'ai',
         'self.keys[str(args[0][1])] = [int(k) for k in args[1]]\n'
         'ret = dbus.Array(args[1], signature="i")'),
        ('setInactive', 'as', '', 'self.keys.pop(str(args[0][1]), None)'),
        ('Shortcuts', '', 'as',
         'ret = dbus.Array(sorted(a + "=" + ",".join(hex(k) for k in ks) for a, ks in self.keys.items()), signature="s")'),
        ('Press', 'ss', '',
         'self.EmitSignal("' + COMPONENT_IFACE + '", "globalShortcutPressed", "ssx", [args[0], args[1], dbus.Int64(0)])'),
        ('Release', 'ss', '',
         'self.EmitSignal("' + COMPONENT_IFACE + '", "globalShortcutReleased", "ssx", [args[0], args[1], dbus.Int64(0)])'),
    ])
