'''A desktop's consent dialog, as a back end shows one before it lets a program type: a small
window that takes the keyboard focus when it opens and ends once the user closes it (the test
closes it through the compositor, as a user's click on "Allow" would).
'''
import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

window = Gtk.Window(title='Remote control requested')
window.set_default_size(300, 120)
window.add(Gtk.Button(label='Allow'))
window.connect('destroy', Gtk.main_quit)
window.show_all()
window.present()
Gtk.main()
# The compositor has let go of the window before the back end answers.
Gdk.Display.get_default().sync()
