## shot.ftl — Orvel UI (en-US)
## Screenshot messages: pickers, the annotate editor, pins, history and the capture bar.

shot-menu-area = Capture Area
shot-menu-fullscreen = Capture Full Screen
shot-menu-window = Capture Window
shot-menu-previous = Capture Previous Area
shot-menu-scrolling = Scrolling Capture
shot-menu-ocr = Capture Text
shot-menu-translate = Translate
shot-menu-history = Screenshot History
shot-picker-hint = Drag to select · release to annotate · pause for overlay and more · Esc to cancel
shot-picker-color-hint = C copies the color · Shift switches format
shot-picker-color-copied = Copied
shot-picker-ocr-hint = Drag over the text to recognize · Esc to cancel
shot-picker-translate-hint = Drag over the text to translate into {
  $lang
} · Esc to cancel
shot-picker-scroll-hint = Drag to select an area · release to confirm · Esc to cancel
shot-picker-scroll-locked = Area selected · Start Capture when you’re ready · Esc to cancel
shot-picker-window-hint = Click a window to capture it · Shift or scroll to pick a control · Esc to cancel
shot-picker-window-element-hint = Click to capture this control · scroll to parent or child · Esc to cancel
shot-picker-window-element-a11y = Capturing a control needs Accessibility · click to enable
shot-picker-no-windows = No capturable windows on this screen
shot-copy = Copy
shot-share = Share
shot-share-failed = Couldn’t share this screenshot
shot-annotate = Annotate
shot-upload = Upload
shot-save = Save
shot-save-hint = Save to the screenshots folder
shot-open = Open
shot-open-hint = Open in the default image viewer
shot-export = Export
shot-export-png = PNG
shot-export-webp = WebP
shot-export-jpeg = JPEG
shot-exported = Exported
shot-export-dialog = Export
shot-export-size = Size
shot-export-size-canvas = Full size
shot-export-size-scale = Scaled
shot-export-size-hint = Full size includes the background. Scaled shrinks the whole image.
shot-export-px = {$width} × {$height}
shot-export-format = Format
shot-export-png-hint = Lossless, keeps transparency
shot-export-webp-hint = Smaller file, keeps transparency
shot-export-jpeg-hint = Good for photos, no transparency, adjustable quality
shot-export-jpeg-quality = Quality
shot-export-jpeg-smaller = Smaller
shot-export-jpeg-sharper = Sharper
shot-export-gif = GIF
shot-export-gif-hint = Two flashing frames so the difference is obvious
shot-export-gif-delay = Frame delay
shot-package-saved = Annotation saved
shot-close-save = Save changes to “{
  $name
}
”? shot - close - save - untitled = Save changes to this screenshot
   ? shot - close - save - detail =
         Your changes will be lost if you don’t save them.shot - close - dont - save =
             Don’t Save shot - package - open - failed =
                 Couldn’t open this annotation file shot - package - too - many - layers =
                     This annotation file has more than{$n} layers; it can’t be opened
shot-package-too-large = This annotation file’s pictures are too large to open
shot-package-filter = Annotation file (*.snip)
shot-package-filter-all = All files (*)
shot-drop-not-image = That isn’t an image
shot-drop-too-many = Opening the first {$n} images
shot-pin = Pin
shot-background = Background
shot-original = Original
shot-background-too-tall = This image is too tall for a background
shot-copied = Copied to clipboard
shot-saved = Saved
shot-history-busy = Saved;
another program holds the history,
    so the shot is listed later shot - pick - image =
        Choose Image shot - clipboard - no - image =
            Clipboard doesn’t have an image shot - text - copied =
                Recognized text copied to clipboard shot - ocr - empty =
                    No text recognized in the selection shot - ocr - select - all =
                        Select All shot - ocr - blank = Blank shot - ocr - copy - all =
                                                            Copy All shot - translate - result =
                                                                Translation shot - translate - working =
                                                                    Translating into {
  $lang
}
… shot - translate - failed =
    Couldn’t translate this selection shot - translate - empty =
        No text to translate in the selection shot - translate - no - service =
            No translation service is set up in this build shot - set - translate - lang =
                Translate into shot - set - translate - lang - hint =
                    The language that captured text is translated into shot - translate - follow - ui =
                        Match interface shot - lang - zh - hans =
                            Simplified Chinese shot - lang - en =
                                English shot - lang - ja =
                                    Japanese shot - lang - ko =
                                        Korean shot - lang - zh - hant =
                                            Traditional Chinese shot - lang - zh - hans - short =
                                                中 shot - lang - en - short =
                                                    EN shot - lang - ja - short =
                                                        日 shot - lang - ko - short =
                                                            한 shot - lang - zh - hant - short =
                                                                繁 shot - failed =
                                                                    Screenshot failed shot - save - failed -
                                                                    copied = Copied to the clipboard,
                     but not saved to{$folder} : {$error} shot - save - failed =
                         Not saved to{$folder} : {$error} shot - package - not -saved =
                             Not saved to{$path} : {$error} shot - error - disk - full =
                                 the disk is full shot - take - saved = “{
  $take
}
” is in{$folder} shot - open - folder =
    Open Folder shot - path - copied =
        No file manager could open it.The folder’s path is on the clipboard.shot - module - missing =
            Text recognition is unavailable
    : part of Glimara is missing.Reinstall Glimara to restore it.shot -
            link - busy =
                Too many images are opening at once.Try again in a moment.shot - link - too - large =
                    This file is too large to open from a link shot - link - overlays -
                    full = {$n} screenshot overlays are already open : close some before opening more shot -
                                                                       link - pins - full =
                               The open pins and pictures hold all the memory pins may use
    : close some before pinning more shot -
      open - too - large = This picture is too large to open shot - open - unreadable =
                               Couldn’t open this file as a picture shot - open - windows - full =
                                   The open editors,
                               pins and pictures hold all the memory they may use
    : close some before opening more shot -
      coming - soon = Coming soon shot - scrolling - coming =
                                   Scrolling capture is coming soon shot - meta = {$width} × {
  $height
} · PNG
shot-retina-hint = Saved at standard resolution
shot-takeover-title = Take over the system screenshot shortcuts?
shot-takeover-body = Glimara can handle Print / Shift+Print / Alt+Print itself, so your muscle memory keeps working. Take over and the system screenshot shortcuts will be handled by Glimara.
shot-takeover-accept = Take Over
shot-takeover-keep = Keep Custom Keys
shot-takeover-key-held = { $key } is in use by another program, so Glimara can’t take it over
shot-takeover-input-hint = Input Monitoring is not granted yet. Turn it on in Permissions before Glimara can take over the system shortcuts.
shot-settings = Screenshots
shot-settings-hint = Shortcuts, save location, copy or save after capture, overlay, last-used annotate styles, and capture details
shot-set-save-dir = Save to
shot-set-save-dir-hint = Where screenshots are written to disk
shot-set-auto-save = Save to file
shot-set-auto-save-hint = Off keeps this shot out of history. Save on the overlay still writes a file and lists it
shot-set-auto-copy = Copy to clipboard
shot-set-auto-copy-hint = Put the screenshot on the clipboard right away, ready to paste
shot-set-dwell = Pause for menu
shot-set-dwell-hint = Pause after framing an area to send it to the overlay, delay, pick a fixed size, and more. Window capture never shows it. Off never shows it
shot-dwell-off = Off
shot-dwell-frac = {$secs}s
shot-dwell-overlay = Send to overlay
shot-dwell-annotate-tip = Still annotate after pausing · A
shot-dwell-delay = Delay {$secs}s
shot-dwell-delay-for = Delay for
shot-dwell-fixed = Fixed size
shot-fixed-none = None
shot-fixed-none-hint = Freehand selection — no fixed size
shot-fixed-edit-tip = Customize size…
shot-fixed-editor-title = Custom Screenshot
shot-fixed-position = Position
shot-fixed-size = Size
shot-fixed-aspect = Lock aspect ratio
shot-fixed-delay = Delay
shot-fixed-secs = sec
shot-fixed-presets = Presets
shot-fixed-save-preset = Save as preset…
shot-fixed-save = Save
shot-fixed-save-title = Save Preset
shot-fixed-save-hint = Name this size so you can reuse it from the pause menu.
shot-fixed-save-placeholder = Preset name
shot-fixed-save-empty = Enter a name to save.
shot-fixed-untitled = Untitled
shot-fixed-manage = Manage presets…
shot-fixed-manage-title = Fixed Size Presets
shot-fixed-manage-hint = Pick a default for the pause menu (including built-in None), or delete ones you no longer need.
shot-fixed-presets-empty = No saved presets yet
shot-fixed-default = Default
shot-fixed-set-default = Set default
shot-dwell-scroll = Scrolling capture
shot-dwell-scroll-vertical = Vertical scrolling
shot-dwell-scroll-horizontal = Horizontal scrolling
shot-dwell-ocr = Capture text
shot-set-dwell-ocr-copy = Copy text while paused
shot-set-dwell-pin = Pin while paused
shot-dwell-translate = Translate
shot-dwell-translate-into = Translate into
shot-dwell-qr = Scan QR code
shot-qr-empty = No QR code found in the selection
shot-picker-qr-hint = Drag over the QR code · Esc to cancel
shot-picker-fixed-hint = Drag the box, then click the check to capture · Esc to cancel
shot-picker-edge-hint = Drag or arrow keys move this edge · Shift for 1px · Esc to deselect
shot-set-timed-delay = Default delay
shot-set-timed-delay-hint = Countdown used when you pick Delay from the pause menu
shot-set-shortcuts = Screenshot shortcuts
shot-set-shortcuts-hint = Global shortcuts for each kind of screenshot
shot-set-overlay = Quick Access overlay
shot-set-overlay-hint = Show a floating thumbnail right after each screenshot
shot-set-corner = Overlay corner
shot-set-corner-hint = Which screen corner the overlay docks to
shot-corner-tl = Top Left
shot-corner-tr = Top Right
shot-corner-bl = Bottom Left
shot-corner-br = Bottom Right
shot-set-autoclose = Auto close
shot-set-autoclose-hint = Hovering the overlay pauses the countdown
shot-autoclose-keep = Keep open
shot-autoclose-secs = {$secs}s
shot-set-cursor = Include cursor
shot-set-cursor-hint = Draw the cursor in screenshots
shot-set-retina = Scale HiDPI to 1x
shot-set-retina-hint = Save HiDPI screenshots at standard resolution by default
shot-set-clean = Hide Desktop Clutter
shot-set-clean-hint = Hide desktop icons while capturing, then put them back
shot-set-include-orvel = Capture Glimara
shot-set-include-orvel-hint = Include Glimara’s own windows in screenshots
shot-set-retention = History retention
shot-set-retention-hint = How long screenshots stay in history
shot-retention-days = {$days} days
shot-set-takeover = Handle these keys in the background
shot-set-takeover-hint = Glimara takes the press so no other screenshot tool also captures it. Requires keyboard access to the X server.
shot-set-remember-annotate = Remember annotate styles
shot-set-remember-annotate-hint = Each tool reuses the last color, thickness, and shape you used
shot-annotate-title = Annotate
shot-annotate-menu = Menu
shot-tool-select = Select
shot-tool-line = Line
shot-tool-shape = Shape
shot-tool-rectangle = Rectangle
shot-tool-ellipse = Ellipse
shot-shape-polygon = Polygon
shot-shape-ellipse = Ellipse
shot-tool-crop = Crop
shot-more-tools = More tools
shot-add-capture = Add Capture
shot-add-capture-tip = Capture another region and add it to this canvas
shot-add-capture-limit = This canvas already has {$n} screenshots
shot-picker-append-banner = Capturing a new region · Esc to cancel
shot-add-capture-too-tall = That capture would make this canvas too tall to keep editing
shot-layers = Layers
shot-layer-base = Base
shot-layer-capture = Capture {$n}
shot-layer-overlay = Overlay {$n}
shot-layer-lock = Lock layer
shot-layer-unlock = Unlock layer
shot-overlay-title = Overlay
shot-overlay-add = Overlay Image
shot-overlay-add-tip = Overlay a reference image to check alignment and color
shot-overlay-limit = At most {$n} overlay images
shot-overlay-bad-image = Couldn’t open that image
shot-overlay-too-big = That image is too large
shot-overlay-clipboard = Clipboard
shot-overlay-replace = Replace
shot-overlay-swap = Swap with base
shot-overlay-center = Center
shot-overlay-fit = Fit
shot-overlay-mode = Compare
shot-overlay-mode-stacked = Overlay
shot-overlay-mode-flash = Flash
shot-overlay-blend = Blend
shot-overlay-blend-normal = Normal
shot-overlay-blend-difference = Difference
shot-overlay-opacity = Opacity
shot-overlay-interval = Interval
shot-overlay-nudge-hint = Arrow keys nudge 1px · Shift nudges 10px
shot-tool-watermark = Watermark
shot-watermark-default = Confidential
shot-watermark-placeholder = Watermark text
shot-watermark-text = Text
shot-watermark-hint = The watermark sits on the whole image. Change the text, position, and style here — the canvas updates immediately.
shot-watermark-digital-hint = The text is written into the pixels. You cannot see it. Copy or save as PNG to keep it.
shot-watermark-digital-on = Embedded
shot-watermark-kind = Kind
shot-watermark-visible = Visible
shot-watermark-digital = Invisible
shot-watermark-position = Position
shot-watermark-tile = Tile across
shot-watermark-top-left = Top left
shot-watermark-top-right = Top right
shot-watermark-bottom-left = Bottom left
shot-watermark-bottom-right = Bottom right
shot-watermark-tile-short = Tile
shot-watermark-tl-short = TL
shot-watermark-tr-short = TR
shot-watermark-bl-short = BL
shot-watermark-br-short = BR
shot-watermark-spacing = Spacing
shot-watermark-angle = Angle
shot-apply-crop = Apply Crop
shot-crop-revert = Revert to Original
shot-crop-cancel = Cancel
shot-crop-confirm = Crop
shot-slice-cut = Cut
shot-slice-cut-tip = Remove this strip and join the rest
shot-stroke-thin = Thin
shot-stroke-medium = Medium
shot-stroke-thick = Thick
shot-annotate-destructive = Mosaic and blur permanently alter the pixels
shot-annotate-highlighter-no-line = The highlighter marks lines of text: press on a line
shot-annotate-too-tall = This image is too tall to annotate here — please use an external editor
shot-annotate-working = Processing…
shot-history-loading = Loading screenshots…
shot-history-opening = Opening…
shot-pin-opacity = Opacity
shot-pin-drag = Drag to a folder to save
shot-pin-zoom-out = Zoom Out
shot-pin-zoom-in = Zoom In
shot-pin-copy = Copy Image
shot-pin-copy-original = Copy Original
shot-pin-save-as = Save Image As…
shot-pin-save-original-as = Save Original As…
shot-pin-no-original = No original image
shot-history-retention = Screenshots are kept for {$days} days
shot-history-empty = No screenshots yet — press {$shortcut} to take one
shot-history-open-overlay = Overlay
shot-history-select-all = Select All
shot-history-selected = {$count} selected
shot-history-delete-selected = Delete {$count}
shot-history-delete-confirm = Delete {$count}?
shot-history-clear-all = Clear All
shot-history-clear-confirm = Clear All?
shot-history-confirm-delete = Delete Screenshot
shot-history-loading-more = Loading more…
shot-history-delete-busy = Not deleted;
another program holds the history. Try again in a moment
shot-scroll-start = Start Capture
shot-scroll-manual = Manual
shot-scroll-ready = Area selected
shot-scroll-running = Scrolling…
shot-scroll-stop = Stop
shot-scroll-done = Done
shot-scroll-manual-hint = Scroll the area, then Done
shot-scroll-try-manual = Auto-scroll didn’t move — scroll it yourself
shot-scroll-need-ax = Auto-scroll needs the X server’s XTest extension
shot-scroll-truncated = Reached the maximum length — capture was truncated
shot-scroll-stopped-early = Capture ends at {$height} px — the page repeats there and could not be matched beyond it
shot-scroll-failed = Scrolling capture failed — try Manual and scroll yourself
shot-scroll-paused = Paused · move back into the area to continue
shot-panel-title = Screenshot
shot-panel-region = Area
shot-panel-region-sub = Drag to select a region
shot-panel-window = Window
shot-panel-window-sub = Click a window to capture it
shot-panel-fullscreen = Full Screen
shot-panel-fullscreen-sub = Capture the whole display
shot-panel-scrolling = Scrolling Capture
shot-panel-scrolling-sub = Capture content longer than the screen
shot-panel-previous = Capture Previous Area
shot-panel-previous-sub = Capture the same area again
shot-panel-ocr = Capture Text
shot-panel-ocr-sub = Copy the text in a region
shot-panel-translate = Translate
shot-panel-translate-sub = Translate the text in a region
shot-panel-timed = Timed
shot-panel-timed-sub = Capture after a countdown
shot-panel-settings = Screenshot Settings
shot-panel-clean = Hide desktop clutter
shot-timed-countdown = Capturing in {$secs}s · Esc to cancel
shot-home-entry = Screenshots
shot-home-entry-hint = Capture, annotate, and pin screenshots
shot-tool-pen = Pen
shot-props-magnify = Magnification
shot-props-title = Properties
shot-props-color = Color
shot-props-step-fill-color = Marker
shot-props-text-color = Text Color
shot-props-custom-color = Custom color…
shot-props-stroke = Stroke
shot-props-text-size = Text Size
shot-props-text-bold = Bold
shot-props-text-bg = Text Background
shot-props-text-bg-color = Background Color
shot-props-edit-text = Edit Text
shot-props-delete = Delete
shot-props-empty = Select a layer, or pick a tool and drag on the canvas
shot-props-crop-hint = Drag the frame’s edges or corners around the part to keep. Return crops, Esc cancels.
shot-props-line-style = Line Style
shot-props-line = Line
shot-line-straight = Straight
shot-line-curved = Curved
shot-line-both-ends = Arrows on both ends
shot-line-solid = Solid
shot-line-dashed = Dashed
shot-line-dotted = Dotted
shot-line-dashdot = Dash-dot
shot-props-arrow-head = Arrow Head
shot-head-none = None
shot-head-open = Open
shot-head-filled = Filled
shot-head-both = Both ends
shot-head-stick = Stick
shot-head-diamond = Diamond
shot-head-circle = Circle
shot-props-sides = Sides
shot-props-fill = Fill
shot-props-opacity = Opacity
shot-props-step-style = Marker Style
shot-step-filled = Filled
shot-step-outline = Outline
shot-step-square = Square
shot-step-square-outline = Square outline
shot-step-shape-circle = Circle
shot-step-shape-square = Square
shot-props-size = Size
shot-props-step-start = Start Number
shot-props-step-number = Number
shot-props-step-format = Numbering
shot-step-format-decimal = 1, 2, 3
shot-step-format-upper-alpha = A, B, C
shot-step-format-lower-alpha = a, b, c
shot-step-format-upper-roman = I, II, III
shot-step-format-lower-roman = i, ii, iii
shot-size-s = S
shot-size-m = M
shot-size-l = L
shot-props-mosaic-style = Mosaic Style
shot-props-mosaic-tool = Mosaic
shot-mosaic-paint = Mosaic
shot-mosaic-erase = Erase
shot-mosaic-classic = Classic
shot-mosaic-dots = Dots
shot-mosaic-stripes = Stripes
shot-mosaic-solid = Solid Color
shot-mosaic-blur-smooth = Blur Smooth
shot-mosaic-blur-secure = Blur Secure
shot-props-highlight-style = Brush
shot-highlight-marker = Marker
shot-highlight-chisel = Chisel
shot-highlight-soft = Soft
shot-highlight-rect = Area
shot-highlight-spotlight = Spotlight
shot-props-font = Font
shot-font-system = System
shot-props-cell = Block Size
shot-props-bg = Background
shot-props-tab-annotate = Annotate
shot-props-tab-transform = Transform
shot-props-tab-background = Background
shot-props-tab-3d = 3D
shot-props-tab-watermark = Watermark
shot-props-round = Corner Radius
shot-bg-canvas-corner = Corners
shot-props-blur = Blur Strength
shot-props-spotlight-dim = Dim
shot-props-spotlight-blur = Background Blur
shot-value-auto = Auto
shot-bg-none = None
shot-bg-transparent = Transparent
shot-bg-dark = Dark
shot-bg-light = Light
shot-bg-solid = Solid
shot-props-padding = Padding
shot-annotate-zoom-fit = Fit
shot-annotate-zoom-reset = Reset zoom & position
shot-annotate-color-copy = Tab to copy
shot-crop-size = Image size
shot-crop-unit-px = pixels
shot-crop-unit-percent = percent
shot-crop-width = Width
shot-crop-height = Height
shot-crop-lock-aspect = Lock aspect ratio
shot-crop-apply = Resize
shot-bg-fill = Fill
shot-bg-color-start = Start Color
shot-bg-color-end = End Color
shot-bg-gradients = Gradients
shot-bg-advanced = Advanced
shot-bg-grad-spread = Style
shot-bg-grad-linear = Linear
shot-bg-grad-radial = Radial
shot-bg-grad-angle = Direction
shot-bg-grad-pos = Center
shot-bg-grad-size = Size
shot-bg-grad-size-tight = Tight
shot-bg-grad-size-mid = Medium
shot-bg-grad-size-fill = Fill
shot-bg-grad-size-wide = Wide
shot-bg-grad-stops = Colors
shot-bg-grad-add = Add color
shot-bg-grad-at = Position
shot-bg-dir-up = Up
shot-bg-dir-up-right = Up Right
shot-bg-dir-right = Right
shot-bg-dir-down-right = Down Right
shot-bg-dir-down = Down
shot-bg-dir-down-left = Down Left
shot-bg-dir-left = Left
shot-bg-dir-up-left = Up Left
shot-bg-show-less = Show less
shot-bg-show-more = Show more
shot-bg-preset-save = Save
shot-bg-preset-name = Preset name
shot-bg-preset-empty = Save this look to use it again
shot-bg-preset-save-failed = Couldn’t save this look
shot-bg-preset-add = New Preset
shot-bg-preset-default = Default
shot-bg-preset-none = None
shot-bg-presets = Presets…
shot-bg-blur = Blur
shot-bg-blur-none = None
shot-bg-blur-soft = Soft
shot-bg-blur-medium = Medium
shot-bg-blur-strong = Strong
shot-bg-blur-heavy = Heavy
shot-bg-blurred = Blurred
shot-bg-align = Alignment
shot-bg-align-top-left = Top Left
shot-bg-align-top-center = Top Center
shot-bg-align-top-right = Top Right
shot-bg-align-middle-left = Middle Left
shot-bg-align-center = Center
shot-bg-align-middle-right = Middle Right
shot-bg-align-bottom-left = Bottom Left
shot-bg-align-bottom-center = Bottom Center
shot-bg-align-bottom-right = Bottom Right
shot-bg-output-size = Output Size
shot-bg-output-auto = Empty = auto
shot-bg-size-auto = Auto
shot-bg-size-1080 = 1080p
shot-bg-size-2k = 2K
shot-bg-size-4k = 4K
shot-bg-size-8k = 8K
shot-bg-size-group-display = Display
shot-bg-size-group-iphone = iPhone
shot-bg-size-group-ipad = iPad
shot-bg-size-group-android = Android
shot-bg-size-group-computer = Computer
shot-bg-size-iphone-max = Pro Max
shot-bg-size-iphone-pro = Pro
shot-bg-size-iphone = Standard
shot-bg-size-ipad-13 = 13"
shot-bg-size-ipad-11 = 11"
shot-bg-size-ipad-mini = mini
shot-bg-size-android = Phone
shot-bg-size-android-tab = Tablet
shot-bg-size-macbook = MacBook
shot-bg-size-surface = Surface
shot-bg-size-swap = Swap width and height
shot-align-group = Group
shot-align-ungroup = Ungroup
shot-align-left = Align left
shot-align-hcenter = Align horizontal center
shot-align-right = Align right
shot-align-top = Align top
shot-align-vcenter = Align vertical center
shot-align-bottom = Align bottom
shot-align-distribute-h = Distribute horizontally
shot-align-distribute-v = Distribute vertically
shot-transform-hint = Rotate or flip the whole capture. Saved looks remember this.
shot-transform-rotate = Rotate
shot-transform-0 = 0°
shot-transform-90 = 90°
shot-transform-180 = 180°
shot-transform-270 = 270°
shot-transform-flip = Flip
shot-transform-flip-h = Mirror
shot-transform-flip-v = Flip vertical
shot-3d-hint = Tilt the capture into space. Drag the canvas to aim;
the sliders keep the same pose.shot - 3d - presets =
    Look shot - 3d - preset - flat =
        Flat shot - 3d - preset - hero =
            Product shot - 3d - preset - overhead =
                Overhead shot - 3d - preset - side =
                    Side shot - 3d - preset - corridor =
                        Wide aisle shot - 3d - pose =
                            Pose shot - 3d - yaw =
                                Yaw shot - 3d - pitch =
                                    Pitch shot - 3d - roll =
                                        Roll shot - 3d - height =
                                            Lift shot - 3d - lens =
                                                Lens shot - 3d - focal =
                                                    Focal length shot - 3d - focal - wide =
                                                        Wide shot - 3d - focal - standard =
                                                            Standard shot - 3d - focal - tele =
                                                                Tele shot - 3d - aperture =
                                                                    Aperture shot - 3d - focus =
                                                                        Focus shot - 3d - focus - pick =
                                                                            Tap to focus shot - 3d - focus -
                                                                            picking =
                                                                                Click the capture shot - 3d -
                                                                                focus - hint =
                                                                                    Click a spot on the capture
                                                                                        .Everything else falls
                                                                                            off with the
                                                                                                aperture
                                                                                        .shot -
                                                                                    3d - bokeh = Bokeh shot -
                                                                                                 3d - bokeh -
                                                                                                 circle = Round
                                                                                                              shot -
                                                                                                          3d - bokeh - hexagon = Blades shot - 3d - bokeh - anamorphic = Anamorphic shot - 3d - shadow = Shadow shot - 3d - reflection = Reflection capture - mode - screenshot = Screenshot capture - mode - record = Record capture - bar - home = Home
                                                                                                                                                                                                                                                                                                                                                         capture -
                                                                                                                                                                                                                                                                                                                                                     bar - ocr - text = Recognize text
                                                                                                                                                                                                                                                                                                                                                                            capture -
                                                                                                                                                                                                                                                                                                                                                                        bar -
                                                                                                                                                                                                                                                                                                                                                                        ocr - table = Recognize table capture -
                                                                                                                                                                                                                                                                                                                                                                                      bar - translate =
                                                                                                                                                                                                                                                                                                                                                                                          Translate
                                                                                                                                                                                                                                                                                                                                                                                              capture -
                                                                                                                                                                                                                                                                                                                                                                                          bar - timed - secs = {$secs} seconds
                                                                                                                                                                                                                                                                                                                                                                                                                   shot -
                                                                                                                                                                                                                                                                                                                                                                                                               exported - mark - lost = Exported · JPEG does not keep the invisible watermark shot - share - open - app = Open with Default
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                              App shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                          share -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                          copy -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                          uri = Copy File Link
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                    shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                share - reveal = Show
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     in File Manager
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 recovered -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 title =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     Unsaved
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         Screenshots
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     recovered -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     text =
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         {
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             $count
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 ->
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     [one] A screenshot with unsaved edits was kept when
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         Glimara last
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             ended
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 .*
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             [other] {
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                               $count
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             } screenshots with unsaved edits were kept when Glimara last
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 ended
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     .} shot -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         recovered -
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                         detail = Restore
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                             opens them
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                 in the
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                     editor; Discard deletes them.
shot-recovered-restore = Restore
shot-recovered-discard = Discard
shot-recovered-lost =
    { $count ->
        [one] One screenshot with unsaved edits could not be kept when Glimara last ended. Look in { $folder } for what was kept.
       *[other] {
  $count } screenshots with unsaved edits could not be kept when Glimara last ended. Look in { $folder } for what was kept.
    }
shot-recovered-unreadable = Screenshots kept when Glimara last ended cannot be read: { $folder } does not let Glimara in. Check that folder's permissions.
