## home.ftl — Orvel UI (en-US)

home-start-record = Start Recording
home-start-record-hint = Record your screen, camera, and voice
home-open-project = Open Project
home-open-project-hint = Continue editing a saved project
home-from-video = Import Video
home-from-video-hint = Start a project from an existing video file
home-pick-video = Choose a Video
home-video-invalid = This file isn’t a video Glimara can open
home-recents-title = Recent Projects
home-recents-all = Show All
home-welcome = Welcome to Glimara
home-bar-style = Record bar: { $style }
home-source-modes = Full screen, window, area, or mobile device
home-last-take-hint = Your last recording is ready to edit
home-empty = No recordings yet
home-permissions-pending =
    { $count ->
        [one] { $count } permission needs access: { $list }
       *[other] { $count } permissions need access: { $list }
    }
home-recents-hint = Double-click a project to open it
home-recents-empty = Nothing here yet. Record, open a project, or bring in a video.
home-recents-search = Search projects
home-recents-search-empty = No projects match your search
home-rename = Rename
home-rename-save = Save
home-rename-placeholder = Project name
home-confirm-delete = Delete Recording
time-just-now = Just now
time-minutes-ago =
    { $count ->
        [one] { $count } minute ago
       *[other] { $count } minutes ago
    }
time-hours-ago =
    { $count ->
        [one] { $count } hour ago
       *[other] { $count } hours ago
    }
time-yesterday = Yesterday
time-days-ago =
    { $count ->
        [one] { $count } day ago
       *[other] { $count } days ago
    }
time-date =
    { $month ->
        [1] Jan
        [2] Feb
        [3] Mar
        [4] Apr
        [5] May
        [6] Jun
        [7] Jul
        [8] Aug
        [9] Sep
        [10] Oct
        [11] Nov
       *[12] Dec
    } { $day }, { $year }
