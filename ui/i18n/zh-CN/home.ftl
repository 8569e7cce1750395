## home.ftl — Orvel UI (zh-CN)
