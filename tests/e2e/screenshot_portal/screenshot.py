'''A desktop's Screenshot back end for the real xdg-desktop-portal, as a dbusmock template.

Every screenshot is the file set with Answer(uri), or, after AnswerCopies(folder), a new copy
of that file in the folder for each request, as GNOME's back end saves each screenshot anew.
Refuse(code) makes the following requests end with that response code instead (1: the user
cancelled, 2: any other failure). Asked() gives the options of each request so far, as text.
'''
import os
import shutil
import urllib.parse

import dbus

BUS_NAME = 'org.freedesktop.impl.portal.Test'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.impl.portal.Screenshot'
ACCESS_IFACE = 'org.freedesktop.impl.portal.Access'
SYSTEM_BUS = False


def screenshot(self, handle, app_id, parent_window, options):
    self.asked.append(', '.join('%s=%s' % (k, bool(v) if isinstance(v, dbus.Boolean) else v)
                                for k, v in sorted(options.items())))
    if self.refusal:
        return (dbus.UInt32(self.refusal), dbus.Dictionary({}, signature='sv'))
    uri = self.uri
    if self.copies:
        self.made += 1
        copy = os.path.join(self.copies, 'Screenshot-%d.png' % self.made)
        shutil.copyfile(urllib.parse.unquote(urllib.parse.urlparse(self.uri).path), copy)
        uri = 'file://' + urllib.parse.quote(copy)
    return (dbus.UInt32(0), dbus.Dictionary({'uri': dbus.String(uri)}, signature='sv'))


def answer(self, uri):
    self.uri = str(uri)
    self.copies = ''


def load(mock, parameters):
    mock.uri = ''
    mock.copies = ''
    mock.made = 0
    mock.refusal = 0
    mock.asked = []
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(2))
    # The portal offers screenshots only beside a desktop's access dialogs; none is asked here.
    mock.AddMethods(ACCESS_IFACE, [
        ('AccessDialog', 'osssssa{sv}', 'ua{sv}',
         'self.asked.append("access")\n'
         'ret = (dbus.UInt32(0), dbus.Dictionary({}, signature="sv"))'),
    ])
    mock.AddMethods(MAIN_IFACE, [
        ('Screenshot', 'ossa{sv}', 'ua{sv}', screenshot),
        ('Answer', 's', '', answer),
        ('AnswerCopies', 's', '', lambda self, folder: setattr(self, 'copies', str(folder))),
        ('Refuse', 'u', '', lambda self, code: setattr(self, 'refusal', int(code))),
        ('Asked', '', 'as', lambda self: dbus.Array(self.asked, signature='s')),
    ])
