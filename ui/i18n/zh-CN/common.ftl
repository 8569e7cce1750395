## common.ftl — Orvel UI (zh-CN)
