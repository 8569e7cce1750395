## shot.ftl — Orvel UI (zh-CN)
