## permissions.ftl — Orvel UI (en-US)

perm-screen = Screen Recording
perm-microphone = Microphone
perm-camera = Camera
perm-input-monitoring = Keyboard and mouse
perm-intro = Glimara needs these permissions to work. Grant keyboard and mouse access before you record, or macOS will prompt for Input Monitoring when you click Start Recording.
perm-grant-hint = After you choose Grant Access, check “{ $app_name }” in System Settings. You may need to reopen the app after Screen Recording is allowed.
perm-screen-audio-title = Screen Recording and System Audio
perm-screen-audio-desc = Capture the screen and product audio in your demo
perm-screen-path = System Settings → Privacy & Security → Screen Recording
perm-mic-desc = Record your voice over the demo
perm-mic-path = System Settings → Privacy & Security → Microphone
perm-camera-desc = Show yourself in a camera bubble
perm-camera-path = System Settings → Privacy & Security → Camera
perm-input-desc = Record clicks and key presses for auto zoom. You can still record without this, but zoom won’t have those events.
perm-input-path = System Settings → Privacy & Security → Input Monitoring
perm-get-started = Get Started
perm-screen-required = Screen Recording access is required
perm-not-detected = Access not detected. Try again.
perm-check-app = Check “{ $app_name }” in the list
perm-allowed = Allowed
