// `node src/main.ts [--port N]`: runs the devservice until interrupted and
// prints its URL on the first line of standard output.
import { startDevService } from './app.ts';

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
const service = await startDevService({ port });
console.log(service.url);
const stop = () => void service.close().then(() => process.exit(0));
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
